#pragma once
// Mining the catalogue corpus tables (robots.jsonl, joints.jsonl) for what
// real robots of each coarse class look like: DOF signatures, joint-type
// mixes, graph topologies, formats and per-token joint types. The
// primitives here (loaders, robot key, tokens, percentiles, archetype DOF
// ranges) are shared with the archetype grounding.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::corpus::mining {

// A class with fewer robots is thin; a token on fewer joints of its class
// gets no profile entry.
inline constexpr long MIN_CLASS_SUPPORT = 8;
inline constexpr long MIN_TOKEN_SUPPORT = 5;

// The DOF counts a robot row and an archetype both give.
inline constexpr std::array<const char*, 4> DOF_KEYS = {"movable", "revolute", "prismatic", "continuous"};

// Words that never become schema tokens (another list than the runtime
// tokenizer's: these tokens also keep digits).
inline constexpr std::string_view SCHEMA_STOPWORDS[] = {
    "assembly", "back",  "base", "bottom", "center", "centre", "description", "front", "inner",
    "joint",    "left",  "link", "lower",  "mid",    "middle", "model",       "outer", "part",
    "rear",     "right", "robot", "side",  "top",    "upper",  "v1",          "v2"};

// Robot key to that robot's joint rows in file order.
using JointsByRobot = std::unordered_map<std::string, std::vector<Json>>;

// The rows of a JSON-lines table in file order. Throws std::runtime_error
// for an unreadable file, a bad line or a row that is not an object.
std::vector<Json> load_robots(const std::filesystem::path& path);
JointsByRobot load_joints_by_robot(const std::filesystem::path& path);

// "<repo>/<robot>", a missing member counting as "".
std::string robot_key(const Json& row);

// Lower-cased runs of a-z and 0-9 of at least two characters, neither a
// stop word nor digits only, in order, repeats kept.
std::vector<std::string> schema_tokens(const Json& name);

// {"p10": ..., "p50": ..., "p90": ...} (one "p<int(q*100)>" key per
// fraction): integer 0 for an empty sample, the value itself for one, else
// interpolated at q x (n - 1) and rounded to two places.
Json percentiles(std::vector<double> vals, const std::vector<double>& qs = {0.1, 0.5, 0.9});

// An archetype DOF entry as (lo, hi): a two-element list (numbers or
// numeric texts, not reordered) or one number; nullopt otherwise. Throws
// std::invalid_argument for a list element that is no number.
std::optional<std::pair<double, double>> dof_range(const Json* entry);

// {"movable", "revolute", "prismatic", "continuous"}: each range's
// midpoint rounded half to even, 0 for a missing entry.
Json arch_dof_point(const Json& dof);

// int() of a DOF value or histogram count: reals truncated toward zero,
// integer texts read; nothing given (missing, null, 0, "") is 0. Throws
// std::invalid_argument for anything else.
long dof_count(const Json* value);

// "closed-loop" when a child link repeats, else "tree" when a link has
// two or more movable children, else "serial".
std::string classify_topology(const std::vector<Json>& joint_rows);

// Class name to its record {"n_robots", "thin", "dof_signature",
// "type_mix", "topology", "formats", "top_tokens"}, classes by robot count.
// Throws for malformed rows.
Json mine_by_class(const std::vector<Json>& robots, const JointsByRobot& joints_by_robot);

}  // namespace vantorel::corpus::mining
