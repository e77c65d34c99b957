#pragma once
// Robot archetypes: the library of robot kinds (arm, humanoid, quadruped,
// rover, ...) read from `schema/archetypes.json`, the match of a user's
// class text against it, and the schema front door that applies a matched
// archetype to the joints.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::schema {

using joints::Joints;
using joints::Parts;

// A match at or above this score is confident.
inline constexpr double MATCH_THRESHOLD = 0.45;

// One expected joint of an archetype with its priors.
struct RoleSpec {
  std::string role = {};                 // canonical role name
  std::vector<std::string> tokens = {};  // name tokens as written in the file
  std::string type = "fixed";       // expected joint type text
  std::optional<std::string> axis_hint = std::nullopt;
  std::optional<std::pair<double, double>> limits = std::nullopt;  // joint units
  std::optional<bool> actuated = std::nullopt;
  std::optional<std::string> group = std::nullopt;  // "upper_limb", "lower_limb", "central", ...
  std::optional<std::int64_t> order = std::nullopt;  // position in its group, proximal first
  bool lateral = false;               // part of a mirrored left/right limb
  // The two limits as the library file wrote them, so that the map form
  // keeps an integer an integer; null for roles built in code.
  Json limits_as_read = nullptr;

  // "role", "tokens", "type", "axis_hint", "limits", "actuated", "group",
  // "order", "lateral"; absent values as null.
  Json to_dict() const;
};

// A robot class with its expected topology, DOF signature and roles.
struct Archetype {
  std::string id = {};
  std::vector<std::string> names = {};
  std::vector<std::string> aliases = {};
  std::string topology = "tree";
  Json dof = Json::object();  // as read; "movable"/"revolute"/"prismatic"/"continuous": [min, max]
  std::vector<RoleSpec> roles = {};
  std::vector<std::string> part_hints = {};
  std::string notes = {};

  // The id with "_" read as " ", then the names, then the aliases.
  std::vector<std::string> all_phrases() const;
  // "id", "names", "aliases", "topology", "dof", "roles", "part_hints", "notes".
  Json to_dict() const;
};

// A retrieval hit: the archetype and how well the text matched it.
struct ArchetypeMatch {
  Archetype archetype;
  double score = 0.0;  // combined lexical score in [0, 1], unrounded
  std::string tier = "lexical";
  std::string matched_phrase = {};
  // The class text names a wheeled base beside another kind of robot (a
  // mobile manipulator, a wheeled humanoid): no one archetype holds both, and
  // applying either would weld the other's joints, so none is confident.
  bool carried = false;
  bool confident() const { return !carried && score >= MATCH_THRESHOLD; }
  // "id", "score" (4 places, ties to even), "tier", "matched_phrase", "confident",
  // and "carried" (true) when it is.
  Json to_dict() const;
};

using ArchetypeLibrary = std::shared_ptr<const std::vector<Archetype>>;

// Missing-value rule of the library format: null, false, 0, "", [] and {}
// are empty.
bool is_empty_json(const Json& value);

// `schema/archetypes.json` in the package data folder.
std::filesystem::path archetypes_path();

// The library at `path` (archetypes_path() when nullopt or empty), in file
// order. Any failure to read or parse it, or one malformed entry anywhere,
// gives the empty library, silently. One result is cached per process, keyed
// by the argument as passed (nullopt and "" are distinct keys); the records
// are shared, read-only, by every caller. Safe from several threads.
ArchetypeLibrary load_archetypes(const std::optional<std::filesystem::path>& path = std::nullopt);

// Empties the loader's cache so the next call reads the file again.
void clear_archetype_cache();

// The library's first archetype with exactly this id, or nullopt.
std::optional<Archetype> get_archetype(const std::string& archetype_id,
                                       const std::optional<std::filesystem::path>& path = std::nullopt);

// Every archetype's to_dict(), in library order.
Json list_archetypes(const std::optional<std::filesystem::path>& path = std::nullopt);

// --- Matching ---------------------------------------------------------------

// The runs of a-z and 0-9 of the lower-cased text, in order, repeats kept.
std::vector<std::string> lower_alnum_runs(std::string_view text);

// The matcher's own tokens: distinct lower-case runs of a-z and 0-9 of at
// least two characters, stop words ("robot", "model", "the", ...) dropped.
std::set<std::string> match_tokens(std::string_view text);

// The coarse classes (class_keywords) the text's words name, each word taken
// whole, in the plural or as a participle ("wheels", "wheeled"): a keyword
// that only begins a longer word ("car" in "cartesian") names none.
std::set<std::string> classes_named(std::string_view text);

// |a ∩ b| / |a ∪ b|; 0 when either is empty.
double jaccard(const std::set<std::string>& a, const std::set<std::string>& b);

// 0.45 x token Jaccard + 0.35 x share of the phrase's tokens the query holds
// + 0.2 x character similarity of the trimmed, lower-cased texts.
double phrase_score(std::string_view query, const std::set<std::string>& query_tokens, std::string_view phrase);

// The archetypes scoring above zero against the trimmed text, best first
// (stable: equal scores keep library order), at most `top_k`, each marked
// `carried` when the text's words vote for a wheeled base and another class
// (class_text_scores). Blank text gives none without reading the library.
std::vector<ArchetypeMatch> rank_archetypes(const std::optional<std::string>& text,
                                            const std::optional<std::filesystem::path>& path = std::nullopt,
                                            std::size_t top_k = 5);

// (best, candidates): rank_archetypes with top_k 5; best is the first or
// nullopt. An unconfident best is still returned.
std::pair<std::optional<ArchetypeMatch>, std::vector<ArchetypeMatch>> match_archetype(
    const std::optional<std::string>& text, const std::optional<std::filesystem::path>& path = std::nullopt);

// --- Front door (defined in apply.cpp) ---------------------------------------

// Matches the class and, when the best match is confident, applies its
// archetype to the joints; returns them with the report ("matched", "score",
// "tier", "candidates", then "confident", "carried", "applied", "error" as they apply).
// Never throws: an error is reported under "error".
std::pair<Joints, Json> apply_schema(const Parts& parts, Joints joints, const std::optional<std::string>& robot_class,
                                     bool enabled = true);

// The schema report before anything matched.
Json empty_schema_report();

}  // namespace vantorel::schema

// The module at large (its place in the map, its rules and what it leans on):
//
// Robot archetypes (`schema`): the archetype library records, loader and cache and the class-text
// matcher (`archetypes`, reading `data/schema/archetypes.json`), the schema front door
// `apply_schema`; roles, chain templates and the skeleton transplant (with `vlm`, it may use
// `util`, `models`, `joints`)
//
// Its place in the module order: robot archetypes and the robot classifier, which assembly's world
// anchoring calls.
