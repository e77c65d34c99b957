#pragma once
// The lexical joint prior table (`joint_priors.json`): per name token and
// per part-shape bucket, how often corpus joints were of each type and the
// median limits of the revolute and prismatic ones, plus corpus-wide
// limits. Aggregates only, so the table can ship. The runtime semantic
// prior (joints/semantic_prior_table, semantic_prior_shape) reads it with
// the same tokenizer and shape signature.

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::corpus::mining {

// The joint types counted, and those whose limits are summarised.
inline constexpr std::string_view PRIOR_TYPES[] = {"revolute", "continuous", "prismatic", "fixed"};
inline constexpr std::string_view PRIOR_LIMIT_TYPES[] = {"revolute", "prismatic"};

// The default tables of the command: the URDF corpus joints table (the
// catalogue's joints table is accepted through --joints).
inline constexpr std::string_view DEFAULT_PRIOR_JOINTS = "out/corpus/joints.jsonl";
// Where a table goes when no output is named: a working folder, never the
// installed copy conversions read (`make priors` names the package's data
// folder explicitly).
inline constexpr std::string_view DEFAULT_PRIOR_TABLE = "out/priors/joint_priors.json";

// Linear interpolation at q x (n - 1) of the sorted sample; 0.0 when empty.
double percentile(std::vector<double> vals, double q);
// The same for a sample already in ascending order.
double sorted_percentile(std::span<const double> sorted, double q);

// Lower and upper bounds of the usable limit pairs of one key.
struct LimitSamples {
  std::vector<double> lower;
  std::vector<double> upper;
};

// {"lower", "upper", "n"}: the medians rounded to 6 places and the pair
// count; nullopt without pairs.
std::optional<Json> limit_summary(const LimitSamples& pairs);

// The shape buckets of an examples table: signature to {"n", "types",
// "limits"?}. Throws on an unreadable file or a bad line.
Json build_shapes(const std::filesystem::path& examples_jsonl);

// The whole table from a joints table; shapes from `shapes_from`, else
// examples.jsonl beside the joints table, left out when nothing is there.
// Throws on an unreadable file or a bad line.
Json build_priors(const std::filesystem::path& joints_jsonl, bool permissive_only = false,
                  const std::optional<std::filesystem::path>& shapes_from = std::nullopt);


}  // namespace vantorel::corpus::mining
