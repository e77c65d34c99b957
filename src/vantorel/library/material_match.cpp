#include "vantorel/library/material_match.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

#include "vantorel/library/data_file.h"
#include "vantorel/library/materials.h"
#include "vantorel/util/env.h"
#include "vantorel/util/lru_cache.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/unicase.h"

namespace vantorel::library {
namespace {

using CachedEntries = std::shared_ptr<const std::vector<DensityEntry>>;

util::LruCache<std::string, CachedEntries>& density_cache() {
  static util::LruCache<std::string, CachedEntries> cache(kDensityCatalogCacheSize);
  return cache;
}

CachedEntries parse_density_catalog(const std::string& path) {
  const Json doc = detail::read_json_file(path);
  auto entries = std::make_shared<std::vector<DensityEntry>>();
  for (const Json& element : detail::entries_of(doc)) entries->push_back(DensityEntry::from_dict(element));
  return entries;
}

}  // namespace

DensityEntry DensityEntry::from_dict(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("a density catalogue entry must be an object");
  const Json& material = d.at("material");
  // A material that is not text is refused with the file, not looked up.
  if (!material.is_string()) throw std::invalid_argument("\"material\" must be text");
  DensityEntry e{material.get<std::string>()};
  e.name_patterns = detail::lower_patterns(d);
  return e;
}

std::string density_catalog_path(const std::optional<std::string>& explicit_path) {
  if (explicit_path && !explicit_path->empty()) return *explicit_path;
  if (const auto env = util::get_env("VANTOREL_DENSITY_CATALOG"); env && !env->empty()) return *env;
  return util::package_data_path("library/density_catalog.json").string();
}

std::vector<DensityEntry> load_density_catalog(const std::optional<std::string>& path) {
  try {
    const std::string key = density_catalog_path(path);
    return *density_cache().get_or_load(key, [&] { return parse_density_catalog(key); });
  } catch (const std::exception&) {
    // A missing or broken catalogue is an empty one: no part changes.
    return {};
  }
}

std::optional<double> identify_material(std::string_view name, const std::vector<DensityEntry>& catalog) {
  const std::string lowered = util::py_lower(name);
  for (const DensityEntry& entry : catalog) {
    // The first matching entry decides, even when its material is unknown.
    if (detail::any_pattern_in(entry.name_patterns, lowered)) return material_density(entry.material);
  }
  return std::nullopt;
}

std::optional<double> identify_material(std::string_view name) { return identify_material(name, load_density_catalog()); }

int apply_material_density(std::vector<models::AssemblyPart>& parts, const std::optional<std::string>& path) {
  const std::vector<DensityEntry> catalog = load_density_catalog(path);
  if (catalog.empty()) return 0;
  int changed = 0;
  for (models::AssemblyPart& part : parts) {
    if (part.mesh.density || part.mesh.mass) continue;
    if (const auto density = identify_material(part.mesh.name, catalog)) {
      part.mesh.density = *density;
      ++changed;
    }
  }
  return changed;
}

}  // namespace vantorel::library
