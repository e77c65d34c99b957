/*
 * Fills joint limits and actuation intent from a table of motion statistics. A robot class is
 * first brought to a corpus class, then the joint's name and role are split into tokens, and
 * lookup walks the table from the most specific tier to the most general until a bucket has
 * something to say. suggest_motion returns that answer for one joint; apply_motion_priors writes
 * it into a whole list, under rules that protect authoritative values, and reports what it
 * changed. Both use the caller's table if given, else the shared one.
 */
#include "vantorel/joints/motion_prior.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/joints/prior_table_read.h"
#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/parts/semantic_prior.h"
#include "vantorel/util/env.h"
#include "vantorel/util/lru_cache.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::joints {

using models::JointKind;

// The value "1" alone switches the priors off; unset, empty, "0" or "true" leave them on.
// apply_motion_priors does not ask here but goes by its enabled argument.
bool motion_priors_enabled() { return util::get_env("VANTOREL_NO_MOTION_PRIORS").value_or("") != "1"; }

std::filesystem::path motion_priors_path() { return util::package_data_path("joints/motion_priors.json"); }

std::shared_ptr<const Json> load_motion_priors(const std::optional<std::string>& path) {
  // Static, so the cache is shared by all calls and lives as long as the program.
  static detail::TableCache cache;
  return cache.load(path, motion_priors_path(), "kind");
}

// These names form part of the table keys. A kind without a name here gets no suggestion, which is
// how fixed and spherical joints drop out.
std::optional<std::string_view> motion_kind_str(JointKind kind) {
  switch (kind) {
    case JointKind::REVOLUTE: return "revolute";
    case JointKind::PRISMATIC: return "prismatic";
    case JointKind::CONTINUOUS: return "continuous";
    default: return std::nullopt;
  }
}

namespace {

// The table handed in (not owned), else the shared one.
std::shared_ptr<const Json> motion_table(const Json* priors) {
  // The aliasing constructor wraps the caller's pointer with no owner, so nothing is freed and the
  // caller must keep the table alive during the call.
  return priors ? std::shared_ptr<const Json>(std::shared_ptr<const Json>(), priors) : load_motion_priors();
}

bool is_corpus_class(std::string_view c) {
  return std::find(CORPUS_CLASSES.begin(), CORPUS_CLASSES.end(), c) != CORPUS_CLASSES.end();
}

constexpr std::size_t kClassCacheSize = 256;

}  // namespace

// Least recently used answers first out; keyed by the argument as given.
struct RobotClassNormaliser::Cache : util::LruCache<std::optional<std::string>, std::string> {
  Cache() : LruCache(kClassCacheSize) {}
};

RobotClassNormaliser::RobotClassNormaliser(RobotClassifier classify, RobotClassifier classify_words)
    : classify_(std::move(classify)), classify_words_(std::move(classify_words)), cache_(std::make_unique<Cache>()) {}

// Defined here because destroying the unique_ptr needs the complete Cache type, which this file
// alone provides.
RobotClassNormaliser::~RobotClassNormaliser() = default;

std::string RobotClassNormaliser::classify(const std::vector<std::string>& tokens, const Json& dof) const {
  // Without a classifier the answer is "other", which is also what the default normaliser gives
  // here.
  return classify_ ? classify_(tokens, dof).first : std::string("other");
}

// Trims and lowercases the class, tries it as a corpus class with spaces turned to underscores,
// and then falls back to classifying its words. For instance " Foo Bar " is tried as "foo_bar" and
// then as the words of "foo bar". Null and blank input give "other".
std::string RobotClassNormaliser::canonical(const std::optional<std::string>& robot_class) const {
  return cache_->get_or_load(robot_class, [&] {
    const std::string lowered = robot_class ? util::py_lower(util::py_strip(*robot_class)) : std::string();
    if (lowered.empty()) return std::string("other");
    std::string underscored = lowered;
    std::replace(underscored.begin(), underscored.end(), ' ', '_');
    if (is_corpus_class(underscored)) return underscored;
    const std::vector<std::string> words = tokenize(lowered);
    // The word classifier is preferred when there is one. Both routes receive a null dof, since a
    // class name says nothing about joint counts.
    std::string c = classify_words_ ? classify_words_(words, Json()).first : classify(words, Json());
    // A classifier may return a name outside the corpus, which would match no class key in the
    // table.
    return is_corpus_class(c) ? c : std::string("other");
  });
}

const RobotClassNormaliser& default_class_normaliser() {
  static const RobotClassNormaliser normaliser;
  return normaliser;
}

std::string canonical_robot_class(const std::optional<std::string>& robot_class, const RobotClassNormaliser& classes) {
  return classes.canonical(robot_class);
}

Json MotionSuggestion::to_json() const {
  Json out = {{"tier", tier}, {"support", support}};
  // Fields without a value are left out of the object, not written as null.
  if (limits) out["limits"] = Json::array({limits->first, limits->second});
  if (effort) out["effort"] = *effort;
  if (velocity) out["velocity"] = *velocity;
  if (actuated_frac) out["actuated_frac"] = *actuated_frac;
  return out;
}

namespace {

double number_or_throw(const Json& value, const char* what) {
  if (const auto n = detail::number_of(value)) return *n;
  throw std::invalid_argument(std::string("motion prior ") + what + " is not a number: " + value.dump());
}

// The suggestion one bucket makes for the kind, or nullopt when it says
// nothing about it.
std::optional<MotionSuggestion> pick(const Json* bucket, std::string_view kind, std::string_view tier) {
  // A missing, null or empty bucket is ordinary and lets the search go on, while one of the wrong
  // type throws, so a malformed table is not mistaken for a silent one.
  if (bucket == nullptr || bucket->is_null() || (bucket->is_object() && bucket->empty())) return std::nullopt;
  if (!bucket->is_object()) throw std::invalid_argument("motion prior bucket is not an object: " + bucket->dump());
  MotionSuggestion s;
  s.tier = tier;
  if (const auto n = bucket->find("n"); n != bucket->end()) {
    s.support = static_cast<std::int64_t>(number_or_throw(*n, "support"));
  }
  const Json* entry = detail::member(detail::member(bucket, "limits"), kind);
  if (!detail::holds_nothing(entry)) {
    if (!entry->is_object()) throw std::invalid_argument("motion prior limit entry is not an object");
    s.limits = std::pair{detail::bound_of(*entry, "lower"), detail::bound_of(*entry, "upper")};
  }
  if (const Json* v = detail::member(detail::member(bucket, "effort"), kind)) s.effort = number_or_throw(*v, "effort");
  if (const Json* v = detail::member(detail::member(bucket, "velocity"), kind)) {
    s.velocity = number_or_throw(*v, "velocity");
  }
  // Unlike limits, effort and velocity, this value is read from the bucket itself and not under
  // the kind.
  if (const auto f = bucket->find("actuated_frac"); f != bucket->end()) {
    s.actuated_frac = number_or_throw(*f, "actuated fraction");
  }
  // A support count alone is no suggestion; returning it would stop the search before a more
  // general tier that has values.
  if (!s.limits && !s.effort && !s.velocity && !s.actuated_frac) return std::nullopt;
  return s;
}

// Joins fields in the form the table's keys take: {"a", "b", "c"} gives "a\tb\tc".
std::string tab_key(std::initializer_list<std::string_view> fields) {
  std::string key;
  for (const auto f : fields) {
    if (!key.empty()) key += '\t';
    key += f;
  }
  return key;
}

// The best bucket of a token tier: greatest support, earlier token on ties.
std::optional<MotionSuggestion> token_tier(const Json& table, std::string_view tier, const std::string* corpus_class,
                                           const std::vector<std::string>& tokens, std::string_view kind) {
  const Json* section = detail::member(&table, tier);
  std::optional<MotionSuggestion> best;
  for (const auto& t : tokens) {
    const std::string key = corpus_class ? tab_key({*corpus_class, t, kind}) : tab_key({t, kind});
    auto s = pick(detail::member(section, key), kind, tier);
    // With supports 5, 9 and 9 the second token wins, because the third is not strictly greater.
    if (s && (!best || s->support > best->support)) best = std::move(s);
  }
  return best;
}

// suggest_motion over a non-empty table, for a class already canonical and
// a kind the table knows.
std::optional<MotionSuggestion> lookup(const Json& table, const std::string& c, std::string_view name,
                                       std::string_view kind_str, const std::optional<std::string>& role) {
  // Name tokens go first, so on equal support they beat tokens that come from the role.
  std::vector<std::string> tokens = tokenize(name);
  if (role && !role->empty()) {
    const std::size_t from_name = tokens.size();
    for (auto& t : tokenize(*role)) {
      // Searches the name's tokens alone. The iterators are taken afresh for each role token
      // because push_back may have moved the storage.
      if (std::find(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(from_name), t) ==
          tokens.begin() + static_cast<std::ptrdiff_t>(from_name)) {
        tokens.push_back(std::move(t));
      }
    }
  }
  // The first tier with an answer supplies all of it. If a class and token bucket holds just a
  // velocity, limits from a later tier are not added to it.
  if (auto s = token_tier(table, "class_token", &c, tokens, kind_str)) return s;
  if (auto s = token_tier(table, "token", nullptr, tokens, kind_str)) return s;
  if (auto s = pick(detail::member(detail::member(&table, "class"), tab_key({c, kind_str})), kind_str, "class")) {
    return s;
  }
  return pick(detail::member(detail::member(&table, "kind"), kind_str), kind_str, "kind");
}

}  // namespace

std::optional<MotionSuggestion> suggest_motion(const std::optional<std::string>& robot_class, std::string_view name,
                                               JointKind kind, const Json* priors,
                                               const std::optional<std::string>& role,
                                               const RobotClassNormaliser& classes) {
  const auto table = motion_table(priors);
  if (!table->is_object() || table->empty()) return std::nullopt;
  const auto kind_str = motion_kind_str(kind);
  if (!kind_str) return std::nullopt;
  // A null class becomes "other" here; it is not worked out from the parts as in
  // apply_motion_priors.
  return lookup(*table, classes.canonical(robot_class), name, *kind_str, role);
}

// Gathers words from part names and joint children, so a link named in both contributes its tokens
// twice, and passes them with the joint counts to the classifier.
std::string auto_robot_class(const Parts& parts, const Joints& joints, const RobotClassNormaliser& classes) {
  std::vector<std::string> tokens;
  for (const auto& p : parts) {
    for (auto& t : tokenize(p.mesh.name)) tokens.push_back(std::move(t));
  }
  for (const auto& j : joints) {
    for (auto& t : tokenize(j.child)) tokens.push_back(std::move(t));
  }
  int revolute = 0;
  int prismatic = 0;
  int continuous = 0;
  for (const auto& j : joints) {
    revolute += j.kind == JointKind::REVOLUTE;
    prismatic += j.kind == JointKind::PRISMATIC;
    continuous += j.kind == JointKind::CONTINUOUS;
  }
  // The movable total covers these three kinds; joints of other kinds are not in it.
  const Json dof = {{"movable", revolute + continuous + prismatic},
                    {"revolute", revolute},
                    {"prismatic", prismatic},
                    {"continuous", continuous}};
  return classes.classify(tokens, dof);
}

namespace {

bool limits_protected(const std::string& src, const std::string& lim_src) {
  // Limits are kept when their own source or the joint's source is authoritative, or when a
  // specific tier filled them. A second run therefore leaves earlier specific fills as they are.
  return has_prefix_in(lim_src, MOTION_AUTHORITATIVE) || lim_src.rfind(SPECIFIC_FILL_PREFIX, 0) == 0 ||
         has_prefix_in(src, MOTION_AUTHORITATIVE);
}

bool qualifies_for_limits(const models::JointPrediction& j) {
  // A revolute joint qualifies even when it already has limits, so limits_protected is what keeps
  // good ones from being replaced.
  if (j.kind == JointKind::REVOLUTE) return true;
  // A slider keeps any stroke it has; only a placeholder is replaced.
  if (j.kind == JointKind::PRISMATIC) return parts::is_placeholder_limits(j);
  return false;
}

}  // namespace

std::pair<Joints, Json> apply_motion_priors(const Parts& parts, Joints joints,
                                            const std::optional<std::string>& robot_class, bool enabled,
                                            const Json* priors, const RoleMap& roles,
                                            const RobotClassNormaliser& classes) {
  int limits_filled = 0;
  int intent_filled = 0;
  int weak_filled = 0;
  Json events = Json::array();
  // Captures the counters and events by reference, so a report shows their state at the moment it
  // is called.
  const auto report = [&](const Json& cls) {
    return Json{{"limits_filled", limits_filled},
                {"intent_filled", intent_filled},
                {"weak_filled", weak_filled},
                {"robot_class", cls},
                {"events", events}};
  };
  const Json given = robot_class ? Json(*robot_class) : Json();
  // Both early returns hand the joints back unchanged and report the class as given, null
  // included, because it has not been normalised yet.
  if (!enabled) return {std::move(joints), report(given)};
  const auto table = motion_table(priors);
  if (!table->is_object() || table->empty()) return {std::move(joints), report(given)};

  // An empty class counts as absent and is derived from the whole assembly. The result is
  // normalised either way, and once for all joints.
  const std::string corpus_class = classes.canonical(
      robot_class && !robot_class->empty() ? *robot_class : auto_robot_class(parts, joints, classes));
  for (auto& j : joints) {
    const auto kind_str = motion_kind_str(j.kind);
    // Mimic followers are skipped, leaving their limits and actuation as they were.
    if (!kind_str || j.mimic) continue;
    // Both sources are read before the fill below rewrites limits_source.
    const std::string src = j.source;
    const std::string lim_src = j.limits_source.value_or("");
    std::optional<std::string> role;
    if (const auto it = roles.find(j.child); it != roles.end()) role = it->second;
    const auto s = lookup(*table, corpus_class, j.child, *kind_str, role);
    if (!s) continue;
    const bool specific = std::find(SPECIFIC_TIERS.begin(), SPECIFIC_TIERS.end(), s->tier) != SPECIFIC_TIERS.end();
    if (!limits_protected(src, lim_src) && s->limits && qualifies_for_limits(j)) {
      j.limits = s->limits;
      if (specific) {
        j.limits_source = std::string(SPECIFIC_FILL_PREFIX) + s->tier + ")";
        ++limits_filled;
        events.push_back({{"child", j.child},
                          {"set", "limits"},
                          {"tier", s->tier},
                          {"limits", Json::array({s->limits->first, s->limits->second})}});
      } else {
        // Weak fills are counted but add no event, so the events list can be shorter than the sum
        // of the counters.
        j.limits_source = std::string(WEAK_FILL_SOURCE);
        ++weak_filled;
      }
    }
    // Independent of the limits: a joint whose limits are protected can still get its intent here,
    // unless its own source is authoritative or the flag is already set.
    if (!j.actuated.has_value() && s->actuated_frac && !has_prefix_in(src, MOTION_AUTHORITATIVE)) {
      const double f = *s->actuated_frac;
      // A fraction between the two cut-offs leaves the flag unset. Were the threshold 0.8, then
      // 0.85 would set true, 0.15 false and 0.5 nothing.
      if (f >= ACTUATED_DECISIVE) {
        j.actuated = true;
      } else if (f <= 1.0 - ACTUATED_DECISIVE) {
        j.actuated = false;
      }
      if (j.actuated.has_value()) {
        ++intent_filled;
        // Rounding affects the reported fraction alone; the decision above used the full value.
        events.push_back(
            {{"child", j.child}, {"set", "actuated"}, {"value", *j.actuated}, {"frac", util::py_round(f, 3)}});
      }
    }
  }
  return {std::move(joints), report(corpus_class)};
}

}  // namespace vantorel::joints
