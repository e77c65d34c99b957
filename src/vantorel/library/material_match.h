#pragma once
// The density catalogue by part name: words of part names mapped to
// material names ("tire" -> rubber), so that a part without a density of its
// own gets its material's density from the material table. Authoritative
// data wins: a part that carries a density or a mass is never touched.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/parts/fasteners.h"
#include "vantorel/util/json.h"

namespace vantorel::library {

// One name-pattern to material mapping.
struct DensityEntry {
  std::string material;                      // looked up in the material table
  std::vector<std::string> name_patterns = {};  // lower-cased words; none: never matches
  bool operator==(const DensityEntry&) const = default;

  // One entry from its JSON object. Throws std::invalid_argument or
  // nlohmann::json::exception without a text "material" or for a pattern
  // that is not text.
  static DensityEntry from_dict(const Json& d);
};

// Catalogues kept parsed at once.
inline constexpr std::size_t kDensityCatalogCacheSize = 4;

// The density catalogue to use: `explicit_path` when given and not empty,
// else VANTOREL_DENSITY_CATALOG when set and not empty (read at every call),
// else the packaged "library/density_catalog.json".
std::string density_catalog_path(const std::optional<std::string>& explicit_path = std::nullopt);

// The entries in priority order; empty when the file is missing or invalid
// (one bad entry empties it). Never throws for a file problem. Cached by
// path text (4 paths, successes only).
std::vector<DensityEntry> load_density_catalog(const std::optional<std::string>& path = std::nullopt);

// The words of a part name or pattern, lower-cased, in order: runs of
// letters and digits, split at every other character, between letters and
// digits and at case changes ("FrontTire2" gives "front", "tire", "2").
std::vector<std::string> name_words(std::string_view text);

// True when the words of `pattern` stand in `words` one after another (a
// pattern without words stands in every name).
bool pattern_words_in(std::string_view pattern, const std::vector<std::string>& words);

// The density of the first entry with a pattern among the name's words
// (whole words: "tire" is in "Front_Tire" and "FrontTire", not in
// "Entire_Frame"; "hex nut" is in "M3_Hex_Nut"), through material_density
// with the default table; nullopt when no entry matches or the first match's
// material is unknown.
// Throws as material_density does for a broken table.
std::optional<double> identify_material(std::string_view name, const std::vector<DensityEntry>& catalog);
// The same against load_density_catalog().
std::optional<double> identify_material(std::string_view name);

// Sets the density found by name on every part whose mesh has neither
// density nor mass; the number of parts changed. A name is read without the
// robot's own words (parts::without_own_words): "bolt_body" in the robot
// "bolt" is no steel bolt. An empty catalogue touches nothing and reads no
// material table.
int apply_material_density(std::vector<models::AssemblyPart>& parts,
                           const std::optional<std::string>& path = std::nullopt,
                           const parts::OwnWords& own_words = {});

}  // namespace vantorel::library
