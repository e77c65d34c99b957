#pragma once
// The material density table: material names to densities in kg/m^3, read
// from "library/materials.json" (or VANTOREL_MATERIALS, or a given path),
// with a forgiving lookup, and the pass that gives one picked material to
// every part without a density or mass of its own.
//
// Unlike the catalogues, a broken table is an error of the conversion: a
// user who picked a material must not silently get the default density.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::library {

// The table, keys lower-cased, in the order names first stand in the file.
using MaterialTable = std::vector<std::pair<std::string, double>>;

// Tables kept loaded at once.
inline constexpr std::size_t kMaterialCacheSize = 4;

// The density of a material, or nullopt when `name` is empty or blank or
// matches no key. Case and surrounding blanks do not matter, blanks and
// hyphens count as underscores; failing an exact key, the longest key (the
// first of equal length) that the name contains or that contains it. `path`
// selects the table file (empty or absent: VANTOREL_MATERIALS when set and
// not empty, else the packaged table). Throws std::runtime_error or
// nlohmann::json::exception when the table cannot be read or parsed, or a
// value is not a number.
std::optional<double> material_density(std::string_view name, const std::optional<std::string>& path = std::nullopt);

// Gives the density of `material` to every part whose mesh has neither
// density nor mass (absence, not zero); the number of parts changed. A
// material the table does not know changes nothing. Throws as
// material_density does, before any part is changed.
int apply_material(std::vector<models::AssemblyPart>& parts, std::string_view material,
                   const std::optional<std::string>& path = std::nullopt);

namespace detail {

// The table for the `path` argument, cached per argument (4 entries,
// successes only); for the absent argument the environment is read only
// when its entry is made.
std::shared_ptr<const MaterialTable> load_material_table(const std::optional<std::string>& path);

// "  Stainless-Steel " -> "stainless_steel".
std::string normalise_material_name(std::string_view name);

}  // namespace detail
}  // namespace vantorel::library
