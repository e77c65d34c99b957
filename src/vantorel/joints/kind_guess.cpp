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

bool suits(const ScrewLine& line, JointKind kind) { return (kind == JointKind::PRISMATIC) == line.slide; }

}  // namespace

std::string_view situation_key(GuessSituation situation) {
  return situation == GuessSituation::kNoMotion ? "no_motion" : "round_leaf";
}

std::string_view guess_source(GuessSituation situation) {
  return situation == GuessSituation::kNoMotion ? review::NO_MOTION_GUESS_SOURCE : review::ROUND_LEAF_GUESS_SOURCE;
}

JointKind KindGuesses::kind_for(GuessSituation situation, std::string_view detail) const {
  const std::string key(situation_key(situation));
  auto found = counts.end();
  if (!detail.empty()) {
    found = counts.find(key + "/" + std::string(detail));
    std::int64_t total = 0;
    if (found != counts.end()) {
      for (const auto& [family, n] : found->second) total += n;
    }
    if (total < MIN_DETAIL_JOINTS) found = counts.end();
  }
  if (found == counts.end()) found = counts.find(key);
  if (found == counts.end()) return JointKind::REVOLUTE;
  std::int64_t best_n = -1;
  JointKind best = JointKind::REVOLUTE;
  for (const auto& [family, kind] : kFamilies) {
    const auto n = found->second.find(std::string(family));
    const std::int64_t count = n == found->second.end() ? 0 : n->second;
    if (count > best_n) {
      best_n = count;
      best = kind;
    }
  }
  return best;
}

std::optional<double> KindGuesses::share(std::string_view key, std::string_view family) const {
  const auto found = counts.find(std::string(key));
  if (found == counts.end()) return std::nullopt;
  std::int64_t total = 0;
  for (const auto& [f, n] : found->second) total += n;
  if (total < MIN_DETAIL_JOINTS) return std::nullopt;
  const auto n = found->second.find(std::string(family));
  return static_cast<double>(n == found->second.end() ? 0 : n->second) / static_cast<double>(total);
}

Json KindGuesses::to_json() const {
  Json situations = Json::object();
  for (const auto& [key, family_counts] : counts) {
    // The kind the entry decides on its own.
    KindGuesses alone;
    alone.counts["no_motion"] = family_counts;
    situations[key] =
        Json{{"kind", std::string(models::to_string(alone.kind_for(GuessSituation::kNoMotion)))}, {"counts", family_counts}};
  }
  return Json{{"schema", KIND_GUESSES_SCHEMA}, {"situations", std::move(situations)}};
}

KindGuesses KindGuesses::from_json(const Json& document) {
  if (!document.is_object() || document.value("schema", Json()) != KIND_GUESSES_SCHEMA) {
    throw std::invalid_argument("not a kind guess table (schema " + std::string(KIND_GUESSES_SCHEMA) + ")");
  }
  KindGuesses table;
  const Json situations = document.value("situations", Json::object());
  if (!situations.is_object()) throw std::invalid_argument("kind guess table: 'situations' is no object");
  for (const auto& [key, entry] : situations.items()) {
    const Json counts = entry.is_object() ? entry.value("counts", Json::object()) : Json();
    if (!counts.is_object()) throw std::invalid_argument("kind guess table: '" + key + "' holds no counts");
    FamilyCounts& out = table.counts[key];
    for (const auto& [family, n] : counts.items()) {
      if (!n.is_number_integer() || n.get<std::int64_t>() < 0) {
        throw std::invalid_argument("kind guess table: count '" + key + "/" + family + "' is no count");
      }
      out[family] = n.get<std::int64_t>();
    }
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
    const std::string_view word = evidence.substr(0, evidence.find_first_of("+("));
    if (word.empty() || word == kGroupKey) return std::pair{std::string(kGroupKey), std::string()};
    return std::pair{std::string(kGroupKey), std::string(kGroupKey) + "/" + std::string(word)};
  }
  for (const GuessSituation s : {GuessSituation::kNoMotion, GuessSituation::kRoundLeaf}) {
    const std::string_view prefix = guess_source(s);
    if (!source.starts_with(prefix)) continue;
    const std::string key(situation_key(s));
    const std::string_view rest = source.substr(prefix.size());
    if (rest.empty() || rest.front() == '+') return std::pair{key, std::string()};
    if (rest.front() != '(') continue;
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) continue;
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
  joint.axis = line.axis.normalized();
  if (kind != JointKind::PRISMATIC) {
    joint.origin_xyz = line.point + (interface_xyz - line.point).dot(*joint.axis) * *joint.axis;
  }
  if (kind == JointKind::REVOLUTE) joint.limits = kRevoluteDefaultLimits;
  return joint;
}

}  // namespace vantorel::joints
