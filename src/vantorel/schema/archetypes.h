#pragma once
// Robot archetypes: the library of robot kinds (arm, humanoid, quadruped,
// rover, ...), the match of a user's class text against it, and the
// application of a matched archetype's schema to the joints.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::schema {

using joints::Joints;
using joints::Parts;

// A match at or above this score is confident.
inline constexpr double MATCH_THRESHOLD = 0.45;

struct Archetype {
  std::string id;
};

struct ArchetypeMatch {
  Archetype archetype;
  double score = 0.0;
  std::string tier = "lexical";
  std::string matched_phrase;
  bool confident() const { return score >= MATCH_THRESHOLD; }
};

// (best, candidates): the archetypes whose best phrase scores above zero
// against the trimmed text, best first, at most five; best is the first or
// nullopt. Blank text gives none. `path` defaults to the shipped library; a
// missing or unreadable library counts as empty.
std::pair<std::optional<ArchetypeMatch>, std::vector<ArchetypeMatch>> match_archetype(
    const std::optional<std::string>& text, const std::optional<std::filesystem::path>& path = std::nullopt);

// The library's archetype with this id, or nullopt.
std::optional<Archetype> get_archetype(const std::string& archetype_id,
                                       const std::optional<std::filesystem::path>& path = std::nullopt);

// Matches the class and, when the best match is confident, applies its
// archetype to the joints; returns them with the report ("matched", "score",
// "tier", "candidates", then "confident", "applied", "error" as they apply).
std::pair<Joints, Json> apply_schema(const Parts& parts, Joints joints, const std::optional<std::string>& robot_class,
                                     bool enabled = true);

// The schema report before anything matched.
Json empty_schema_report();

}  // namespace vantorel::schema
