/*
 * Turns counts of true joint families into a guessed joint kind, and builds, keys and stores such
 * guesses. A lookup tries the detailed key first, then the situation's own key, then a constant;
 * counts by scene mode can still turn a movable answer into fixed. The source string written on a
 * guessed joint is also what its table keys are parsed back from, so the two sides must agree on
 * the prefixes and the parentheses. JSON output stores a kind beside each entry, but reading goes
 * by the counts alone and derives the kind afresh.
 */
#include "vantorel/joints/kind_guess.h"

#include <array>
#include <stdexcept>

#include "vantorel/features/rigid_groups.h"
#include "vantorel/joints/limits.h"
#include "vantorel/joints/prior_table_read.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/package_data.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;

// Families in the order a tie is broken: the constant answer first.
constexpr std::array<std::pair<std::string_view, JointKind>, 3> kFamilies = {{
    {"rotary", JointKind::REVOLUTE},
    {"fixed", JointKind::FIXED},
    {"prismatic", JointKind::PRISMATIC},
}};

// The situation key of the joints inside a rigid group.
constexpr std::string_view kGroupKey = "group";

// Only sliding is told apart, so a fixed kind suits a turning line just as a rotary one does.
bool suits(const ScrewLine& line, JointKind kind) { return (kind == JointKind::PRISMATIC) == line.slide; }

// A family missing from the map counts as zero. The key is copied into a string because this map's
// default ordering cannot look up a string_view.
std::int64_t count_of(const FamilyCounts& counts, std::string_view family) {
  const auto n = counts.find(std::string(family));
  return n == counts.end() ? 0 : n->second;
}

// Sums every family name present, even one outside kFamilies, which likeliest would never pick.
std::int64_t total_of(const FamilyCounts& counts) {
  std::int64_t total = 0;
  for (const auto& [family, n] : counts) total += n;
  return total;
}

// The likeliest family of `counts` as a kind, a tie broken in kFamilies' order.
std::pair<std::string_view, JointKind> likeliest(const FamilyCounts& counts) {
  // Starting below zero lets the first family win with a count of zero, so empty counts give
  // rotary.
  std::int64_t best_n = -1;
  std::pair<std::string_view, JointKind> best = kFamilies.front();
  for (const auto& family : kFamilies) {
    const std::int64_t count = count_of(counts, family.first);
    // The strict comparison keeps the earlier family on a tie: with fixed 2 and prismatic 2, fixed
    // replaces rotary's 0 and prismatic fails 2 > 2.
    if (count > best_n) {
      best_n = count;
      best = family;
    }
  }
  return best;
}

// Whether a scene mode counted on enough joints finds fixed at least as
// often as `family`.
bool some_mode_finds_fixed(const std::map<std::string, FamilyCounts>* modes, std::string_view family) {
  if (modes == nullptr) return false;
  for (const auto& [mode, counts] : *modes) {
    if (total_of(counts) < MIN_DETAIL_JOINTS) continue;
    // A tie counts against motion: 12 rotary and 12 fixed in one mode are enough to return true.
    if (count_of(counts, "fixed") >= count_of(counts, family)) return true;
  }
  return false;
}

// The modes work one way only: they can turn a movable pooled answer into FIXED, never a fixed one
// into a movable. Pooled counts of 120 rotary and 80 fixed still give FIXED if one mode holds 40
// rotary and 60 fixed.
JointKind kind_of_entry(const FamilyCounts& counts, const std::map<std::string, FamilyCounts>* modes) {
  const auto [family, kind] = likeliest(counts);
  if (kind == JointKind::FIXED || !some_mode_finds_fixed(modes, family)) return kind;
  return JointKind::FIXED;
}

}  // namespace

// These strings are keys in stored tables, and kind_for and guess_keys build the detailed keys on
// them. Changing one cuts the situation off from counts already written.
std::string_view situation_key(GuessSituation situation) {
  switch (situation) {
    case GuessSituation::kNoMotion: return "no_motion";
    case GuessSituation::kRoundLeaf: return "round_leaf";
    case GuessSituation::kSlideOrTurn: return "slide_or_turn";
    case GuessSituation::kBallLeaf: return "ball_leaf";
  }
  return "no_motion";
}

std::string_view guess_source(GuessSituation situation) {
  switch (situation) {
    case GuessSituation::kNoMotion: return review::NO_MOTION_GUESS_SOURCE;
    case GuessSituation::kRoundLeaf: return review::ROUND_LEAF_GUESS_SOURCE;
    case GuessSituation::kSlideOrTurn: return review::SLIDE_OR_TURN_GUESS_SOURCE;
    case GuessSituation::kBallLeaf: return review::BALL_LEAF_GUESS_SOURCE;
  }
  return review::NO_MOTION_GUESS_SOURCE;
}

JointKind KindGuesses::kind_for(GuessSituation situation, std::string_view detail) const {
  const std::string key(situation_key(situation));
  // The end iterator stands for no usable entry, so a missing detail and a thinly counted one take
  // the same fallback below.
  auto found = counts.end();
  if (!detail.empty()) {
    found = counts.find(key + "/" + std::string(detail));
    // The minimum applies to details alone. A detail with 7 joints gives way to its situation,
    // whose own entry decides from one joint on.
    if (found != counts.end() && total_of(found->second) < MIN_DETAIL_JOINTS) found = counts.end();
  }
  if (found == counts.end()) found = counts.find(key);
  // An entry that sums to zero is treated like a missing one; otherwise likeliest would answer
  // rotary for a ball leaf too.
  if (found == counts.end() || total_of(found->second) == 0) {
    return situation == GuessSituation::kBallLeaf ? JointKind::FIXED : JointKind::REVOLUTE;
  }
  // Looked up under the key that was chosen, so a fallback to the situation is not judged by the
  // modes of the rejected detail.
  const auto modes = mode_counts.find(found->first);
  return kind_of_entry(found->second, modes == mode_counts.end() ? nullptr : &modes->second);
}

// Takes a full table key and does not fall back from a detail to its situation. A family absent
// from a well counted entry has share 0, not nullopt.
std::optional<double> KindGuesses::share(std::string_view key, std::string_view family) const {
  const auto found = counts.find(std::string(key));
  if (found == counts.end()) return std::nullopt;
  std::int64_t total = 0;
  for (const auto& [f, n] : found->second) total += n;
  // This also keeps the division below away from zero.
  if (total < MIN_DETAIL_JOINTS) return std::nullopt;
  const auto n = found->second.find(std::string(family));
  return static_cast<double>(n == found->second.end() ? 0 : n->second) / static_cast<double>(total);
}

Json KindGuesses::to_json() const {
  Json situations = Json::object();
  for (const auto& [key, family_counts] : counts) {
    const auto modes = mode_counts.find(key);
    const auto* by_mode = modes == mode_counts.end() ? nullptr : &modes->second;
    // The kind the entry decides on its own.
    Json entry{{"kind", std::string(models::to_string(kind_of_entry(family_counts, by_mode)))}, {"counts", family_counts}};
    if (by_mode != nullptr) entry["counts_by_mode"] = *by_mode;
    situations[key] = std::move(entry);
  }
  return Json{{"schema", KIND_GUESSES_SCHEMA}, {"situations", std::move(situations)}};
}

KindGuesses KindGuesses::from_json(const Json& document) {
  // The object test must come first, since value() throws on other JSON types. A missing schema
  // reads as null and is refused.
  if (!document.is_object() || document.value("schema", Json()) != KIND_GUESSES_SCHEMA) {
    throw std::invalid_argument("not a kind guess table (schema " + std::string(KIND_GUESSES_SCHEMA) + ")");
  }
  KindGuesses table;
  const Json situations = document.value("situations", Json::object());
  if (!situations.is_object()) throw std::invalid_argument("kind guess table: 'situations' is no object");
  const auto read_counts = [](const Json& counts, const std::string& where) {
    if (!counts.is_object()) throw std::invalid_argument("kind guess table: '" + where + "' holds no counts");
    FamilyCounts out;
    for (const auto& [family, n] : counts.items()) {
      // A number such as 3.0 is refused too, as it is stored as a float.
      if (!n.is_number_integer() || n.get<std::int64_t>() < 0) {
        throw std::invalid_argument("kind guess table: count '" + where + "/" + family + "' is no count");
      }
      out[family] = n.get<std::int64_t>();
    }
    return out;
  };
  for (const auto& [key, entry] : situations.items()) {
    // An entry that is no object is passed on as null, so read_counts refuses it by its key; an
    // object without counts gives an empty entry.
    table.counts[key] = read_counts(entry.is_object() ? entry.value("counts", Json::object()) : Json(), key);
    const Json by_mode = entry.is_object() ? entry.value("counts_by_mode", Json()) : Json();
    // Leaves no mode entry for the key, which kind_for takes as pooled counts only.
    if (by_mode.is_null()) continue;
    if (!by_mode.is_object()) throw std::invalid_argument("kind guess table: '" + key + "' holds no counts by mode");
    for (const auto& [mode, counts] : by_mode.items()) table.mode_counts[key][mode] = read_counts(counts, key + "@" + mode);
  }
  return table;
}

std::optional<KindGuesses> load_kind_guesses(const std::filesystem::path& path) {
  return detail::read_record_file<KindGuesses>(path);
}

KindGuesses shipped_kind_guesses() {
  return load_kind_guesses(util::package_data_path(KIND_GUESSES_FILE)).value_or(KindGuesses{});
}

ScrewLine guess_line(const ContactScrew& screw, const ScrewLine& chosen, JointKind kind) {
  // The chosen line wins whenever it suits, even if candidates suit as well.
  if (suits(chosen, kind)) return chosen;
  for (const ScrewLine& candidate : screw.candidates) {
    if (suits(candidate, kind)) return candidate;
  }
  return chosen;
}

std::string rigid_group_key(features::RigidEvidence evidence) {
  const std::string_view key = features::rigid_evidence_key(evidence);
  return key.empty() ? std::string(kGroupKey) : std::string(kGroupKey) + "/" + std::string(key);
}

std::optional<std::pair<std::string, std::string>> guess_keys(std::string_view source) {
  if (source.starts_with(features::RIGID_GROUP_SOURCE_PREFIX)) {
    const std::string_view evidence = source.substr(features::RIGID_GROUP_SOURCE_PREFIX.size());
    // Without a plus sign or parenthesis the search gives npos, and substr then takes the whole
    // rest.
    const std::string_view word = evidence.substr(0, evidence.find_first_of("+("));
    if (word.empty() || word == kGroupKey) return std::pair{std::string(kGroupKey), std::string()};
    return std::pair{std::string(kGroupKey), std::string(kGroupKey) + "/" + std::string(word)};
  }
  for (const GuessSituation s : {GuessSituation::kNoMotion, GuessSituation::kRoundLeaf, GuessSituation::kSlideOrTurn,
                                 GuessSituation::kBallLeaf}) {
    const std::string_view prefix = guess_source(s);
    if (!source.starts_with(prefix)) continue;
    const std::string key(situation_key(s));
    const std::string_view rest = source.substr(prefix.size());
    // The prefix must be followed by the end, a plus sign or a parenthesis, so a longer name that
    // merely begins with it is no match.
    if (rest.empty() || rest.front() == '+') return std::pair{key, std::string()};
    if (rest.front() != '(') continue;
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) continue;
    // For "(held)" the closing parenthesis is at 5, so 4 characters are taken from position 1.
    return std::pair{key, key + "/" + std::string(rest.substr(1, close - 1))};
  }
  return std::nullopt;
}

JointPrediction guessed_joint(std::string_view parent, std::string_view child, JointKind kind,
                              GuessSituation situation, std::string_view detail, const ScrewLine& line,
                              const Vec3& interface_xyz) {
  JointPrediction joint;
  joint.parent = std::string(parent);
  joint.child = std::string(child);
  joint.kind = kind;
  joint.confidence = GUESS_CONFIDENCE;
  joint.source = std::string(guess_source(situation));
  if (!detail.empty()) joint.source += "(" + std::string(detail) + ")";
  joint.origin_xyz = interface_xyz;
  if (kind == JointKind::FIXED) return joint;
  // Normalised before the projection below, which is right only for a unit axis.
  joint.axis = line.axis.normalized();
  if (kind != JointKind::PRISMATIC) {
    // Projects the contact point onto the line. With point (1, 0, 0), axis z and contact (1.5,
    // 0.2, 0.3) the dot product is 0.3 and the origin (1, 0, 0.3). A slide keeps the contact
    // point, as a translation does not depend on where its line lies.
    joint.origin_xyz = line.point + (interface_xyz - line.point).dot(*joint.axis) * *joint.axis;
  }
  if (kind == JointKind::REVOLUTE) joint.limits = kRevoluteDefaultLimits;
  return joint;
}

}  // namespace vantorel::joints
