#include "vantorel/library/catalog.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <exception>
#include <functional>
#include <stdexcept>

#include "vantorel/library/data_file.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/oriented_bounds.h"
#include "vantorel/util/parallel.h"
#include "vantorel/util/env.h"
#include "vantorel/util/lru_cache.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/unicase.h"

namespace vantorel::library {
namespace {

using models::JointKind;

// null is stored as absent; any other non-text value makes the file invalid.
std::optional<std::string> optional_text(const Json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument(std::string("\"") + key + "\" must be text");
  return value.get<std::string>();
}

const Json& object_or_throw(const Json& value, const char* key) {
  if (!value.is_object()) throw std::invalid_argument(std::string("\"") + key + "\" must be an object");
  return value;
}

using CachedCatalog = std::shared_ptr<const Catalog>;

util::LruCache<std::string, CachedCatalog>& catalog_cache() {
  static util::LruCache<std::string, CachedCatalog> cache(kCatalogCacheSize);
  return cache;
}

CachedCatalog parse_catalog(const std::string& path) {
  const Json doc = detail::read_json_file(path);
  auto entries = std::make_shared<Catalog>();
  for (const Json& element : detail::entries_of(doc)) {
    entries->push_back(std::make_shared<const CatalogEntry>(CatalogEntry::from_dict(element)));
  }
  return entries;
}

// The least width that would rule out by its smallest key dimension every
// entry in reach whose dimensions can count for the part named `name`.
// `lowered` is the name as name_match lowers it.
double thin_reach_mm(const Catalog& catalog, const detail::ExtentBounds& bounds, std::string_view lowered) {
  double out = 0.0;
  for (const CatalogEntryPtr& entry : catalog) {
    if (!(std::abs(entry->dim_tol) < 1.0) || !detail::dims_within_reach(*entry, bounds)) continue;
    if (is_actuator_class(entry->cls) && !detail::any_pattern_in(entry->name_patterns, lowered)) continue;
    const double k = (*entry->key_dims_mm)[2];
    const double reach = k + std::abs(entry->dim_tol) * k;
    if (std::isfinite(reach)) out = std::max(out, reach);
  }
  // Just past the widest reach, so that the bound, once there, rules it out.
  return out * (1.0 + 1e-6);
}

}  // namespace

CatalogEntry CatalogEntry::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a catalogue entry must be an object");
  CatalogEntry e;
  e.name = optional_text(d.at("name"), "name");
  e.cls = d.contains("class") ? optional_text(d.at("class"), "class") : std::optional<std::string>("unknown");
  e.name_patterns = detail::lower_patterns(d);
  if (const auto k = d.find("key_dims_mm"); k != d.end() && !k->is_null()) {
    if (!k->is_array()) throw std::invalid_argument("\"key_dims_mm\" must be an array");
    if (!k->empty()) {
      std::vector<double> dims;
      for (const Json& v : *k) dims.push_back(detail::json_float(v));
      std::stable_sort(dims.begin(), dims.end(), std::greater<>());
      e.key_dims_mm = std::move(dims);
    }
  }
  if (const auto t = d.find("dim_tol"); t != d.end()) e.dim_tol = detail::json_float(*t);
  if (const auto j = d.find("joint"); j != d.end()) e.joint = object_or_throw(*j, "joint");
  if (const auto s = d.find("sensor"); s != d.end()) e.sensor = object_or_throw(*s, "sensor");
  return e;
}

bool is_articulated(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

bool is_actuator_class(const std::optional<std::string>& cls) {
  return cls && (*cls == "servo" || *cls == "stepper" || *cls == "motor" || *cls == "gear");
}

bool is_name_only_fallback_class(const std::optional<std::string>& cls) { return cls && *cls == "hinge"; }

std::string class_text(const CatalogEntry& entry) { return entry.cls.value_or("None"); }

std::string catalog_path(const std::optional<std::string>& explicit_path) {
  if (explicit_path && !explicit_path->empty()) return *explicit_path;
  if (const auto env = util::get_env("VANTOREL_CATALOG"); env && !env->empty()) return *env;
  return util::package_data_path("library/catalog.json").string();
}

Catalog load_catalog(const std::optional<std::string>& path) {
  try {
    const std::string key = catalog_path(path);
    const CachedCatalog cached = catalog_cache().get_or_load(key, [&] { return parse_catalog(key); });
    return *cached;
  } catch (const std::exception&) {
    // A missing or broken catalogue is an empty one: every consumer then
    // leaves the conversion unchanged.
    return {};
  }
}

namespace detail {

std::array<double, 3> extents_mm(const models::AssemblyPart& part) {
  const models::Vertices& v = part.mesh.vertices;
  std::array<double, 3> out{0.0, 0.0, 0.0};
  if (v.size() == 0) return out;
  try {
    // Asked for by every catalogue pass of a conversion: computed once.
    out = *mesh::shared_measure<std::array<double, 3>>("library.oriented_extents", mesh::points_fingerprint(v),
                                                       [&] { return mesh::oriented_extents(v); });
  } catch (const std::exception&) {
    // Flat or too few points have no hull: the axis-aligned extents stand in.
    const Eigen::RowVector3d span = v.colwise().maxCoeff() - v.colwise().minCoeff();
    out = {span[0], span[1], span[2]};
  }
  for (double& x : out) x *= 1000.0;
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

bool name_match(const CatalogEntry& entry, std::string_view name) {
  return detail::any_pattern_in(entry.name_patterns, util::py_lower(name));
}

ExtentBounds extent_bounds_mm(const models::AssemblyPart& part) {
  const models::Vertices& v = part.mesh.vertices;
  ExtentBounds out;
  if (v.rows() == 0 || !v.allFinite()) return out;
  const Eigen::RowVector3d span = (v.colwise().maxCoeff() - v.colwise().minCoeff()) * 1000.0;
  // The widest of thirteen widths (the axes, the face and the body
  // diagonals): the diameter is at least that.
  static const Eigen::Matrix<double, 3, 13> kDirections = [] {
    Eigen::Matrix<double, 3, 13> d;
    d << 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1,  //
        0, 1, 0, 1, -1, 0, 0, 1, 1, 1, 1, -1, -1,  //
        0, 0, 1, 0, 0, 1, -1, 1, -1, 1, -1, 1, -1;
    d.colwise().normalize();
    return d;
  }();
  const Eigen::Matrix<double, Eigen::Dynamic, 13> along = v * kDirections;
  const double widest = (along.colwise().maxCoeff() - along.colwise().minCoeff()).maxCoeff() * 1000.0;
  // Every extent of any box around the points is a width of the points, at
  // most their diameter, itself at most the axis-aligned diagonal; the
  // box's diagonal holds the diameter, so the largest extent is at least the
  // diameter over sqrt(3). The same holds for the axis-aligned fallback of
  // extents_mm. A little slack keeps rounding on the safe side.
  out.known = true;
  out.diameter_min = widest * (1.0 - 1e-9);
  out.largest_min = out.diameter_min / std::sqrt(3.0);
  out.any_max = span.norm() * (1.0 + 1e-9);
  return out;
}

void narrow_smallest_mm(ExtentBounds& bounds, const models::AssemblyPart& part, double target_mm) {
  if (!bounds.known || !(target_mm > bounds.smallest_min)) return;
  const models::Vertices& v = part.mesh.vertices;
  const double target_m = target_mm / 1000.0;
  const std::uint64_t key = mesh::points_fingerprint(v) ^ std::rotl(std::bit_cast<std::uint64_t>(target_m), 29);
  const double least_m = *mesh::shared_measure<double>("library.least_width", key,
                                                       [&] { return mesh::least_width_bound(v, target_m); });
  // Each extent of the box, or of the axis-aligned stand-in, is a width of
  // the points: at least their least width.
  bounds.smallest_min = std::max(bounds.smallest_min, least_m * 1000.0 * (1.0 - 1e-9));
}

bool dims_within_reach(const CatalogEntry& entry, const ExtentBounds& bounds) {
  if (!entry.key_dims_mm || entry.key_dims_mm->size() != 3) return false;
  if (!bounds.known) return true;
  const std::vector<double>& key = *entry.key_dims_mm;
  // dim_match asks |e - k| <= tol k of each rank, with e of rank 0 the largest.
  const double tol = entry.dim_tol;
  if (std::isnan(tol) || std::isnan(key[0]) || std::isnan(key[1]) || std::isnan(key[2])) return true;
  if (key[0] + tol * key[0] < bounds.largest_min) return false;
  for (const double k : key) {
    if (k - tol * k > bounds.any_max) return false;
  }
  // The smallest extent is at least smallest_min. Below a tolerance of 1 a
  // degenerate box, with an edge of 0, matches nothing either.
  if (std::abs(tol) < 1.0 && key[2] + std::abs(tol) * key[2] < bounds.smallest_min) return false;
  // A box that matches has a diagonal of at most (1 + tol) |key|, and it
  // holds the diameter.
  const double most_diagonal = std::sqrt(key[0] * key[0] + key[1] * key[1] + key[2] * key[2]) * (1.0 + std::abs(tol));
  return most_diagonal >= bounds.diameter_min;
}

bool dim_match(const CatalogEntry& entry, const std::array<double, 3>& extents_mm) {
  if (!entry.key_dims_mm || entry.key_dims_mm->size() != extents_mm.size()) return false;
  const std::vector<double>& key = *entry.key_dims_mm;
  if (std::any_of(key.begin(), key.end(), [](double k) { return !(k > 0.0); })) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (!(std::abs(extents_mm[i] - key[i]) / key[i] <= entry.dim_tol)) return false;
  }
  return true;
}

}  // namespace detail

CatalogEntryPtr identify(const models::AssemblyPart& part, const Catalog& catalog) {
  if (catalog.empty()) return nullptr;
  // The oriented box (a hull and a search over its face directions) is the
  // whole cost: it is measured only for an entry whose dimensions can change
  // the answer and that the axis-aligned box and the least width leave
  // within reach.
  detail::ExtentBounds bounds = detail::extent_bounds_mm(part);
  bool narrowed = false;
  std::optional<std::array<double, 3>> extents;
  CatalogEntryPtr best;
  int best_rank = 0;
  // Lowered once for every entry's patterns, as name_match would each time.
  const std::string lowered = util::py_lower(part.mesh.name);
  for (const CatalogEntryPtr& entry : catalog) {
    const bool by_name = detail::any_pattern_in(entry->name_patterns, lowered);
    // Without the name the dimensions give rank 1 at most, which only counts
    // before any match and never for an actuator.
    const bool dims_count = by_name || (best_rank == 0 && !is_actuator_class(entry->cls));
    bool by_dims = false;
    if (dims_count && detail::dims_within_reach(*entry, bounds)) {
      if (!narrowed) {
        // The points' least width rules out the thin entries (bearings,
        // nuts) for a thicker part at a small part of the box's cost.
        narrowed = true;
        detail::narrow_smallest_mm(bounds, part, thin_reach_mm(catalog, bounds, lowered));
      }
      if (detail::dims_within_reach(*entry, bounds)) {
        if (!extents) extents = detail::extents_mm(part);
        by_dims = detail::dim_match(*entry, *extents);
      }
    }
    const int rank = by_name && by_dims ? 3 : by_name ? 2 : by_dims ? 1 : 0;
    if (rank == 0) continue;
    // Dimensions alone never say which servo, stepper, motor or gear it is.
    if (rank == 1 && is_actuator_class(entry->cls)) continue;
    if (rank > best_rank) {
      best = entry;
      best_rank = rank;
      if (rank == 3) break;
    }
  }
  return best;
}

CatalogEntryPtr identify(const models::AssemblyPart& part) { return identify(part, load_catalog()); }

std::vector<CatalogEntryPtr> identify_all(const std::vector<models::AssemblyPart>& parts, const Catalog& catalog) {
  if (catalog.empty()) return std::vector<CatalogEntryPtr>(parts.size());
  return util::parallel_map<CatalogEntryPtr>(parts.size(), [&](std::size_t i) { return identify(parts[i], catalog); });
}

}  // namespace vantorel::library
