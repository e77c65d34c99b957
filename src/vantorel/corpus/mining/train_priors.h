#pragma once
// The motion prior table (`motion_priors.json`): per robot class, name
// token and joint kind, the actuated fraction and robust limit, effort and
// velocity statistics of catalogue joints, in four tiers from (class,
// token, kind) down to kind alone. Aggregates only; by default only rows of
// permissively licensed sources count, so the table can ship. The runtime
// motion prior (joints/motion_prior) reads it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::corpus::mining {

inline constexpr std::array<std::string_view, 2> LIMIT_KINDS = {"revolute", "prismatic"};
inline constexpr std::array<std::string_view, 3> MOTION_KINDS = {"revolute", "prismatic", "continuous"};
// Least samples behind a published statistic, and least joints of a bucket.
inline constexpr std::int64_t MIN_SAMPLES = 6;

// The default table of the command: the catalogue's joints table, the one
// carrying licence classes, robot classes and name tokens.
inline constexpr std::string_view DEFAULT_MOTION_JOINTS = "out/corpus_v2/joints.jsonl";
// The table's default output; like the lexical table's, never the installed
// copy.
inline constexpr std::string_view DEFAULT_MOTION_TABLE = "out/priors/motion_priors.json";

// Median; nullopt when empty.
std::optional<double> median(std::vector<double> vals);
// Linear interpolation at q x (m - 1) of the sorted sample; nullopt when empty.
std::optional<double> pct(std::vector<double> vals, double q);

// The joints of one key.
struct MotionBucket {
  std::int64_t n = 0;
  std::int64_t actuated = 0;
  std::array<std::array<std::vector<double>, 2>, 2> limits;  // by LIMIT_KINDS: lower, upper
  std::array<std::vector<double>, 3> effort;                 // by MOTION_KINDS
  std::array<std::vector<double>, 3> velocity;               // by MOTION_KINDS

  // Adds one joint of `kind` with its limit record (null, or an object;
  // other empty values count as none). Throws std::invalid_argument for a
  // record that is neither.
  void add(std::string_view kind, const Json& lim);
  // {"n", "actuated_frac"?, "limits"?, "effort"?, "velocity"?}.
  Json summarize() const;
};

// The table document from a catalogue joints table. Throws on an unreadable
// file, a bad line or a bad limit record.
Json build_motion_priors(const std::filesystem::path& joints_jsonl, bool permissive_only = true);


}  // namespace vantorel::corpus::mining
