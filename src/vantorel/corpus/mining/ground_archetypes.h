#pragma once
// Grounding the archetype catalogue's DOF ranges in the corpus: which
// corpus robots count as evidence for an archetype, and per declared DOF
// key whether the data agrees, conflicts, is too thin, or lets a curated
// range be tightened (never widened).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/schema/archetypes.h"
#include "vantorel/util/json.h"

namespace vantorel::corpus::mining {

// Fewest matched robots for any verdict but "thin".
inline constexpr long MIN_SUPPORT = 10;

// Words that never make an archetype distinctive.
inline constexpr std::string_view GENERIC_TOKENS[] = {
    "arm",  "axis", "axis1", "axis2", "axis3", "axis4", "axis5", "axis6", "base", "body",
    "frame", "j1",  "j2",    "j3",    "j4",    "j5",    "j6",    "joint", "left", "link",
    "lower", "mount", "pitch", "right", "robot", "roll", "upper", "yaw"};

// The coarse class an archetype's names, aliases and DOF midpoints classify into.
std::string coarse_class(const schema::Archetype& arch);

// Name, alias, id and role tokens of at least three characters that are no
// generic word.
std::set<std::string> distinctive_tokens(const schema::Archetype& arch);

// The row's `tokens` with the tokens of its `robot` name.
std::set<std::string> robot_tokens(const Json& robot);

// The rows of the archetype's coarse class; unless `sole_in_class`, only
// those sharing a distinctive token. Rows in input order.
std::vector<const Json*> match_robots(const schema::Archetype& arch, const std::vector<Json>& robots,
                                      bool sole_in_class);

// True when outer lo <= inner lo and inner hi <= outer hi.
bool range_subset(std::pair<double, double> inner, std::pair<double, double> outer);

// {"archetype", "coarse_class", "support", "sole_in_class", "keys"}: per
// declared DOF key its curated, measured and proposed ranges and status
// ("thin", "conflict", "refine" or "agree").
Json propose(const schema::Archetype& arch, const std::vector<Json>& robots, bool sole_in_class);

// One proposal per archetype of the catalogue at `archetypes_path` (the
// installed one when nullopt), in catalogue order.
Json build_proposals(const std::filesystem::path& robots_path,
                     const std::optional<std::filesystem::path>& archetypes_path = std::nullopt);


// The Markdown decision report of a proposal list, ending in a newline.
std::string render_grounding_report(const Json& proposals);

// What a write-back changed, and the backup it made (nullopt when the
// catalogue was left alone).
struct WriteBack {
  long archetypes_changed = 0;
  long keys_changed = 0;
  std::optional<std::filesystem::path> backup;
};

// Writes the "refine" keys of `proposals` into the catalogue at `target`
// with a "dof_provenance" record per changed entry. When anything changes,
// the catalogue is first copied (bytes, permission bits, times) to its name
// with the last suffix replaced by ".json.bak", then rewritten through a
// temporary file. Throws on an unreadable catalogue or an entry without "id",
// before touching any file.
WriteBack apply_proposals(const Json& proposals, const std::filesystem::path& target);

}  // namespace vantorel::corpus::mining
