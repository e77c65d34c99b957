#pragma once
// Name-token priors learned from real robot descriptions: the shared name
// tokenizer, the prior table (`joint_priors.json`, loaded once per process),
// the name-based suggestions and the switch that turns the priors off.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

using models::JointKind;

// Words that say where a part sits or that every model name carries; a token
// equal to one is dropped. Sorted, so membership is a binary search. The
// one- and two-letter words can never equal a token and stay for parity with
// the table builder's list.
inline constexpr std::array<std::string_view, 50> STOPWORDS = {
    "a",     "aft",    "an",     "and",   "as",      "assembly", "at",   "back",  "bottom", "by",
    "center", "centre", "comp",   "compact", "default", "east",   "for",  "fore",  "from",   "front",
    "in",    "inner",  "joint",  "left",  "link",    "lower",    "mesh", "mid",   "middle", "model",
    "north", "of",     "on",     "or",    "outer",   "part",     "per",  "rear",  "right",  "robot",
    "side",  "south",  "the",    "to",    "top",     "upper",    "urdf", "version", "west", "with"};

bool is_stopword(std::string_view token);

// The name's word tokens in order, repeats kept: after full Unicode
// lowercasing, the maximal runs of three or more letters a-z that are no stop
// word. Digits, punctuation and letters outside a-z end a run.
std::vector<std::string> tokenize(std::string_view name);

// The type texts the priors can suggest, in the order revolute, continuous,
// prismatic, fixed; other type texts in a table count in totals only.
inline constexpr std::array<std::pair<std::string_view, JointKind>, 4> KIND_FROM_STR = {{
    {"revolute", JointKind::REVOLUTE},
    {"continuous", JointKind::CONTINUOUS},
    {"prismatic", JointKind::PRISMATIC},
    {"fixed", JointKind::FIXED},
}};

// The kind for one of the four texts of KIND_FROM_STR, else nullopt.
std::optional<JointKind> kind_from_str(std::string_view type);

// The kinds the priors treat as movable.
bool is_movable(JointKind kind);

// Sources of fixed joints that are never promoted to a movable kind.
inline constexpr std::array<std::string_view, 6> AUTHORITATIVE_TYPE = {"step:ap242", "onshape:", "human",
                                                                       "library",    "multipose", "brep:"};
// Sources whose placeholder limits are never filled.
inline constexpr std::array<std::string_view, 5> AUTHORITATIVE_LIMITS = {"human", "library", "multipose",
                                                                         "step:ap242", "onshape:"};

// True when `source` begins with one of `prefixes` (case-sensitive).
template <std::size_t N>
bool has_prefix_in(std::string_view source, const std::array<std::string_view, N>& prefixes) {
  for (const auto p : prefixes) {
    if (source.substr(0, p.size()) == p) return true;
  }
  return false;
}

// `joints/joint_priors.json` in the package data folder.
std::filesystem::path priors_path();

// The prior table at `path` (priors_path() when nullopt or empty): a JSON
// object holding "tokens". A missing, unreadable, non-UTF-8 or non-JSON file,
// or any other top level, gives the empty object, silently. One result is
// cached per process, keyed by the argument as passed; a different argument
// reads anew and replaces it. Safe to call from several threads; the table
// is shared and read-only.
std::shared_ptr<const Json> load_priors(const std::optional<std::string>& path = std::nullopt);

// Thresholds of the name-based suggestions.
inline constexpr double MIN_TOKEN_SUPPORT = 8;  // least "n" for a token to vote on the type
inline constexpr double MIN_TOTAL = 12;         // least summed type votes
inline constexpr double MIN_PURITY = 0.6;       // least share of the winning type
inline constexpr double MIN_LIMIT_SAMPLES = 6;  // least "n" of a limit entry

// The joint type that corpus robots give to parts whose names carry the
// same tokens.
struct TypeSuggestion {
  std::string type;
  JointKind kind = JointKind::FIXED;
  double confidence = 0.0;  // 0.55 at MIN_PURITY rising to 0.84 at 1.0, 4 places
  double purity = 0.0;      // 4 places
  std::int64_t support = 0;  // summed votes, fraction cut off
  std::vector<std::string> tokens;  // the tokens that voted, in name order, repeats kept
  // The shape bucket a shape-based suggestion came from; empty for a
  // name-based one.
  std::string shape;
};

// The type suggestion for a name from `priors` (the shared table when
// null; a table passed in is used as it is, even empty), or nullopt when
// too few votes, too low a purity or a type the priors cannot suggest.
// Throws nlohmann::json errors for members of the wrong type.
std::optional<TypeSuggestion> suggest_type(std::string_view name, const Json* priors = nullptr);

// The typical (lower, upper) range of a revolute or prismatic joint for the
// name: the token entry with the most samples (more than 5), else, when
// `allow_global`, the corpus-wide range of the kind; nullopt for other
// kinds, no usable entry or an empty or reversed range. Throws for a chosen
// entry without "lower"/"upper" or with values that are no numbers.
std::optional<std::pair<double, double>> suggest_limits(std::string_view name, JointKind kind,
                                                        const Json* priors = nullptr, bool allow_global = true);

// False when VANTOREL_NO_PRIORS is "1" (read at every call).
bool priors_enabled();

}  // namespace vantorel::joints
