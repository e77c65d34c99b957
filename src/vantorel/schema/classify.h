#pragma once
// Robot classification: one coarse class out of eight ("gripper", "drone",
// "quadruped", "humanoid", "wheeled", "leg", "arm", "other") with a
// confidence, from keyword hits in the robot's name tokens or, when no
// keyword hits, from fixed rules over its DOF signature. The keyword table is
// data (`schema/class_keywords.json`), read once per process.

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::schema {

// The tie-break order of the lexical vote.
inline constexpr std::array<std::string_view, 7> CLASS_PRIORITY = {"gripper", "drone", "quadruped", "humanoid",
                                                                   "wheeled", "leg",   "arm"};
// Every class label: the priority order, then "other".
inline constexpr std::array<std::string_view, 8> CLASSES = {"gripper", "drone", "quadruped", "humanoid",
                                                            "wheeled", "leg",   "arm",       "other"};

// A class label and its confidence in [0, 1], rounded to three places.
using RobotClassification = std::pair<std::string, double>;
// Class label -> keywords, in table order.
using ClassKeywords = std::vector<std::pair<std::string, std::vector<std::string>>>;
// Class label -> votes, only classes with at least one, in table order.
using ClassVotes = std::vector<std::pair<std::string, int>>;
// "movable", "revolute", "prismatic", "continuous" -> joint counts; missing is 0.
using DofSignature = std::map<std::string, int>;

// `schema/class_keywords.json` in the package data folder.
std::filesystem::path class_keywords_path();

// The keyword table: the file's "classes" object, read once per process. A
// missing or malformed file gives the empty table (no lexical votes).
const ClassKeywords& class_keywords();

// The table at `path`; throws std::runtime_error on a missing or malformed file.
ClassKeywords read_class_keywords(const std::filesystem::path& path);

// Every maximal run of [a-z0-9] of each lower-cased, non-empty name, in order.
std::vector<std::string> class_tokens(const std::vector<std::string>& names);

// One vote per keyword of a class that occurs inside the space-joined tokens:
// part and link names carry keywords inside compounds ("forearm", "larm",
// "qbhand": 99 of the 1445 tokens of the corpus URDFs' link names hold a
// keyword that does not begin them).
ClassVotes lexical_scores(const std::vector<std::string>& tokens, const ClassKeywords& keywords = class_keywords());

// One vote per keyword of a class that begins a word of a person's class
// text (`words` as joints::tokenize gives them, space-joined): letters may
// follow it ("legged", "wheeled", "arms"), none may come before it, so
// "spaceship" holds no "hip" and "warm" no "arm".
ClassVotes class_text_scores(const std::vector<std::string>& words, const ClassKeywords& keywords = class_keywords());

// The class the structural rules give a DOF signature, or nullopt.
std::optional<std::string> structural_class(const DofSignature& dof);

// The lexical vote over `name_tokens` (used as given, not lower-cased) and
// class_tokens(names); without any hit, the structural rules over `dof`
// (0.5), else ("other", 0.0).
RobotClassification classify_robot(const std::vector<std::string>& name_tokens = {},
                                   const std::vector<std::string>& names = {},
                                   const std::optional<DofSignature>& dof = std::nullopt);

// classify_robot over ready tokens with a DOF record as JSON (null: none);
// throws nlohmann::json::exception when `dof` is neither null nor a map of
// counts.
RobotClassification classify_tokens(const std::vector<std::string>& tokens, const Json& dof);

// The class of a person's class text (its words as joints::tokenize gives
// them): class_text_scores' vote ranked as classify_robot ranks its own,
// without one the structural rules over `dof` as in classify_tokens.
RobotClassification classify_class_text(const std::vector<std::string>& words, const Json& dof);

// The one class every conversion-side decision keys on: ("drone", 0.9) when a
// joint carries the rotor source; else the votes of the class text's words
// (class_text_scores) and of the tokens of the part names and the joints'
// child names (lexical_scores), summed per class and ranked as
// classify_robot ranks them, with the joints' DOF signature.
RobotClassification classify_from_parts_and_joints(const joints::Parts* parts, const joints::Joints* joints,
                                                   const std::optional<std::string>& robot_class = std::nullopt);
inline RobotClassification classify_from_parts_and_joints(const joints::Parts& parts, const joints::Joints& joints,
                                                          const std::optional<std::string>& robot_class) {
  return classify_from_parts_and_joints(&parts, &joints, robot_class);
}

// Offline keyword proposals from labelled robots ({"robot_class": ...,
// "tokens": [...]}): tokens of at least four characters in at least
// `min_support` usable records, at least 80 % of them of one class. Classes
// in CLASSES order then others, tokens sorted; classes without tokens left
// out. Throws nlohmann::json::exception on a malformed record.
std::vector<std::pair<std::string, std::vector<std::string>>> mine_class_keywords(const std::vector<Json>& records,
                                                                                  int min_support = 3);

}  // namespace vantorel::schema
