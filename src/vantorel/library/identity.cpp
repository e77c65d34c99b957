/*
 * Rewrites predicted joints from the catalogue entry of their child part. apply_library identifies
 * all parts once, finds each joint's child by name and picks one of three modes; strong and
 * fallback go through apply_strong, weak through enrich_weak. Both take limits from limits_for and
 * may write the actuated flag, source and confidence, but only apply_strong can change the kind or
 * the axis. A joint that fits no mode passes through untouched and leaves no hit.
 */
#include "vantorel/library/identity.h"

#include <algorithm>
#include <map>
#include <numbers>
#include <stdexcept>

#include "vantorel/features/brep.h"
#include "vantorel/library/data_file.h"
#include "vantorel/review/gate.h"

namespace vantorel::library {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;

// Confidence floor of a joint a weak match enriched.
constexpr double kWeakConfidence = 0.9;

std::string source_tag(const CatalogEntry& entry) { return "library:" + class_text(entry); }

// Being of a strong class is not enough: the caller also asks for key dimensions, so a bearing
// known by name alone can only enrich.
bool is_strong_class(const std::optional<std::string>& cls) {
  return cls && (*cls == "bearing" || *cls == "fastener");
}

// A missing key keeps the inferred flag, while a key that is present but null sets it to false.
void set_actuated_from(JointPrediction& j, const CatalogEntry& entry) {
  if (const auto a = entry.joint.find("actuated"); a != entry.joint.end()) j.actuated = detail::json_truth(*a);
}

// The joint as the entry says, whatever inference made of it.
void apply_strong(JointPrediction& j, const CatalogEntry& entry, const AssemblyPart& child,
                  const AssemblyPart* parent) {
  // Without a "type" in the entry the inferred kind stays, yet the joint still gets the tag and
  // the raised confidence.
  JointKind kind = j.kind;
  if (const auto t = entry.joint.find("type"); t != entry.joint.end()) {
    if (!t->is_string()) throw std::invalid_argument("a catalogue joint \"type\" must be text");
    kind = models::joint_kind_from_string(t->get_ref<const std::string&>());
  }
  j.kind = kind;
  j.source = source_tag(entry);
  // The maximum means that a joint already above the library's confidence is never lowered.
  j.confidence = std::max(j.confidence, kLibraryConfidence);
  if (is_articulated(kind)) {
    j.axis = detail::axis_for(j, child, parent);
    // A continuous joint turns without end, so limits left over from inference are cleared. For
    // other articulated kinds they are replaced only if the entry has some for that kind.
    if (kind == JointKind::CONTINUOUS) {
      j.limits = std::nullopt;
    } else if (auto limits = detail::limits_for(entry, kind)) {
      j.limits = limits;
    }
  } else {
    // A joint that cannot move has neither axis nor limits, so whatever inference left is dropped.
    j.axis = std::nullopt;
    j.limits = std::nullopt;
  }
  set_actuated_from(j, entry);
}

// Datasheet limits and actuation for a joint inference already made
// articulated; its kind and axis stay.
bool enrich_weak(JointPrediction& j, const CatalogEntry& entry) {
  // Returns before any write, so the caller can still try the fallback on an unchanged joint.
  if (!is_articulated(j.kind)) return false;
  // Runs first because it can throw on a malformed pair; the joint is then still as inferred.
  if (auto limits = detail::limits_for(entry, j.kind)) j.limits = limits;
  set_actuated_from(j, entry);
  j.source = source_tag(entry);
  // A floor, not a fixed value: 0.7 becomes 0.9, while 0.95 stays.
  j.confidence = std::max(j.confidence, kWeakConfidence);
  return true;
}

// Nothing solid was inferred: a fixed joint below the auto-accept confidence.
bool is_weak_geometric_read(const JointPrediction& j) {
  // Below the review gate's auto-accept confidence a fixed joint is a weak
  // geometric read that a name-only hinge entry may decide.
  return j.kind == JointKind::FIXED && j.confidence < review::AUTO_ACCEPT_THRESHOLD;
}

// The elements go through json_float, so ["-90", 90] is accepted as -90 and 90. The key serves
// only the error message.
std::pair<double, double> number_pair(const Json& value, const char* key) {
  if (!value.is_array() || value.size() != 2) {
    throw std::invalid_argument(std::string("catalogue \"") + key + "\" must be a pair of numbers");
  }
  return {detail::json_float(value[0]), detail::json_float(value[1])};
}

}  // namespace

namespace detail {

bool json_truth(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    // Any number other than zero is true, negative ones included. Text is judged by length alone,
    // so "0" and "false" both count as true.
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    // Json::empty() is false for every string, so the text is asked itself.
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary: return !value.empty();
    case Json::value_t::discarded: return false;
  }
  return false;
}

std::optional<std::pair<double, double>> limits_for(const CatalogEntry& entry, JointKind kind) {
  // The pair is parsed only when the kind fits, so a malformed "limits_deg" goes unnoticed on a
  // prismatic joint. For a revolute one, [-90, 90] gives about -1.571 and 1.571.
  if (const auto deg = entry.joint.find("limits_deg"); deg != entry.joint.end() && kind == JointKind::REVOLUTE) {
    const auto [lo, hi] = number_pair(*deg, "limits_deg");
    constexpr double kDegToRad = std::numbers::pi / 180.0;
    return std::pair{lo * kDegToRad, hi * kDegToRad};
  }
  if (const auto mm = entry.joint.find("limits_mm"); mm != entry.joint.end() && kind == JointKind::PRISMATIC) {
    const auto [lo, hi] = number_pair(*mm, "limits_mm");
    // Millimetres to metres: [0, 50] gives 0 and 0.05.
    return std::pair{lo / 1000.0, hi / 1000.0};
  }
  return std::nullopt;
}

std::optional<models::Vec3> axis_for(const JointPrediction& joint, const AssemblyPart& child,
                                     const AssemblyPart* parent) {
  if (joint.axis) return joint.axis;
  for (const AssemblyPart* part : {&child, parent}) {
    if (part == nullptr || !part->mesh.brep) continue;
    const auto cylinder = features::dominant_cylinder_axis(*part->mesh.brep);
    if (!cylinder) continue;
    const double n = cylinder->axis_dir.norm();
    // Guards the division against a direction of almost no length; such a child falls through to
    // the parent.
    if (n > 1e-9) return models::Vec3(cylinder->axis_dir / n);
  }
  return std::nullopt;
}

}  // namespace detail

JointsAndHits apply_library(const Parts& parts, Joints joints, const std::optional<std::string>& catalog_path_) {
  const Catalog catalog = load_catalog(catalog_path_);
  std::vector<Json> hits;
  if (catalog.empty()) return {std::move(joints), std::move(hits)};
  // Of two parts with one name, the later is the one joints reach.
  std::map<std::string, const AssemblyPart*> by_name;
  // The map holds pointers into parts, which must not be resized or moved while the loop below
  // runs.
  for (const AssemblyPart& p : parts) by_name[p.mesh.name] = &p;
  const auto find = [&](const std::string& name) -> const AssemblyPart* {
    const auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  };
  const std::vector<CatalogEntryPtr> identified = identify_all(parts, catalog);
  for (JointPrediction& j : joints) {
    const AssemblyPart* child = find(j.child);
    if (child == nullptr) continue;
    // The pointer's offset from the start of parts is the part's index, and identified is read by
    // that same index, so its order must match that of parts.
    const CatalogEntryPtr& entry = identified[static_cast<std::size_t>(child - parts.data())];
    // An entry may identify a part without saying anything about its joint; such a joint is left
    // alone.
    if (!entry || entry->joint.empty()) continue;
    const char* mode = nullptr;
    if (is_strong_class(entry->cls) && entry->key_dims_mm) {
      // The parent may be unknown, in which case find gives null and axis_for skips it.
      apply_strong(j, *entry, *child, find(j.parent));
      mode = "strong";
    } else if (enrich_weak(j, *entry)) {
      // Reached only when the joint is not articulated, since enrich_weak claims every articulated
      // one. The order matters: a sliding joint with a hinge entry keeps its kind.
      mode = "weak";
    } else if (is_name_only_fallback_class(entry->cls) && is_weak_geometric_read(j)) {
      apply_strong(j, *entry, *child, find(j.parent));
      mode = "fallback";
    }
    if (mode == nullptr) continue;
    hits.push_back(Json{{"child", j.child},
                        {"entry", util::optional_to_json(entry->name)},
                        {"class", util::optional_to_json(entry->cls)},
                        {"mode", mode}});
  }
  return {std::move(joints), std::move(hits)};
}

}  // namespace vantorel::library
