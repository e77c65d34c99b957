/*
 * Reads the table of material densities and answers lookups by name. The table is loaded through a
 * cache, the wanted name is brought to the spelling of the keys, and an exact match is tried
 * before a partial one. Errors in reading or parsing are not caught here, so they reach the caller
 * of material_density or apply_material.
 */
#include "vantorel/library/materials.h"

#include <algorithm>
#include <memory>

#include "vantorel/library/data_file.h"
#include "vantorel/util/env.h"
#include "vantorel/util/lru_cache.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::library {
namespace {

using TablePtr = std::shared_ptr<const MaterialTable>;

// Keyed by the argument as given, not by the resolved file: an absent path and an empty one are
// separate entries, though both fall through to the same choice of file.
util::LruCache<std::optional<std::string>, TablePtr>& table_cache() {
  static util::LruCache<std::optional<std::string>, TablePtr> cache(kMaterialCacheSize);
  return cache;
}

std::filesystem::path table_file(const std::optional<std::string>& path) {
  if (path && !path->empty()) return *path;
  // An empty variable counts as unset, as for the other data files.
  if (const auto env = util::get_env("VANTOREL_MATERIALS"); env && !env->empty()) return *env;
  return util::package_data_path("library/materials.json");
}

TablePtr read_table(const std::optional<std::string>& path) {
  const std::filesystem::path file = table_file(path);
  const Json doc = detail::read_json_file(file);
  if (!doc.is_object()) throw std::runtime_error("'" + file.string() + "': the table must be a JSON object");
  auto table = std::make_shared<MaterialTable>();
  const auto found = doc.find("materials");
  // A file without "materials" gives an empty table and no error; every lookup in it then finds
  // nothing.
  if (found == doc.end()) return table;
  if (!found->is_object()) throw std::runtime_error("'" + file.string() + "': \"materials\" must be an object");
  for (const auto& [name, value] : found->items()) {
    const std::string key = util::py_lower(name);
    // A value that is not a number throws here and rejects the whole table, not just its own
    // entry.
    const double density = detail::json_float(value);
    // Names equal but for case fold into one key: the later value, the
    // first position.
    const auto same = std::find_if(table->begin(), table->end(), [&](const auto& kv) { return kv.first == key; });
    if (same != table->end()) {
      same->second = density;
    } else {
      table->emplace_back(key, density);
    }
  }
  return table;
}

}  // namespace

namespace detail {

std::shared_ptr<const MaterialTable> load_material_table(const std::optional<std::string>& path) {
  return table_cache().get_or_load(path, [&] { return read_table(path); });
}

std::string normalise_material_name(std::string_view name) {
  // Stripping has to come before the replacements, or blanks at the ends would turn into
  // underscores and spoil the exact match.
  std::string out = util::py_lower(util::py_strip(name));
  std::replace(out.begin(), out.end(), ' ', '_');
  std::replace(out.begin(), out.end(), '-', '_');
  return out;
}

}  // namespace detail

std::optional<double> material_density(std::string_view name, const std::optional<std::string>& path) {
  // A blank name must stop here: its normalised form is empty, an empty string is found inside
  // every key, and the longest key would win below. It also returns before the table is read.
  if (util::py_strip(name).empty()) return std::nullopt;
  const auto table = detail::load_material_table(path);
  const std::string wanted = detail::normalise_material_name(name);
  for (const auto& [key, density] : *table) {
    if (key == wanted) return density;
  }
  // Longest key first, so "stainless_steel" is found before "steel"; a
  // stable sort keeps the file order among keys of one length.
  std::vector<const std::pair<std::string, double>*> by_length;
  // The pointers refer into the cached table, which the local shared pointer keeps alive until the
  // return.
  for (const auto& kv : *table) by_length.push_back(&kv);
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](const auto* a, const auto* b) { return util::py_len(a->first) > util::py_len(b->first); });
  for (const auto* kv : by_length) {
    // Works both ways: "stainless_steel_304" contains the key "stainless_steel", and "stainless"
    // is contained in it. A short name therefore takes the longest key that contains it.
    if (wanted.find(kv->first) != std::string::npos || kv->first.find(wanted) != std::string::npos) return kv->second;
  }
  return std::nullopt;
}

int apply_material(std::vector<models::AssemblyPart>& parts, std::string_view material,
                   const std::optional<std::string>& path) {
  const std::optional<double> density = material_density(material, path);
  // Zero is also the result when every part already has a density or mass, so the count alone does
  // not tell an unknown material.
  if (!density) return 0;
  int changed = 0;
  for (models::AssemblyPart& part : parts) {
    if (part.mesh.density || part.mesh.mass) continue;
    part.mesh.density = *density;
    ++changed;
  }
  return changed;
}

}  // namespace vantorel::library
