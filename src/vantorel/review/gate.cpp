/*
 * Decides, joint by joint, whether the geometry passes without a person or goes to review, and
 * gathers the decisions into a summary that can be stored and read back. gate_joints turns the
 * physics report into a map by child link, then hands each joint to gate_one, where judge_geometry
 * collects reasons and a cutoff; one reason is enough to turn the status to "review". GateSummary
 * holds just the decisions and a threshold, and works out its counts, cutoffs and rule text from
 * them on request. Cutoffs are grouped after rounding to four places, so the threshold has to be
 * rounded the same way to be matched.
 */
#include "vantorel/review/gate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::review {
namespace {

using models::JointKind;

Json limits_action() {
  return Json{{"need", "limits"},
              {"action", "capture_limits"},
              {"label", "Capture real limits from a second pose or motion record"},
              {"methods", Json::array({"two_pose", "motion_capture"})},
              {"rationale", "Measured travel is exact and offline \u2014 preferred over a guess."}};
}

// Json::array names the type outright, so that a list of one entry does not hang on how a braced
// initializer is read.
Json intent_action() {
  return Json{{"need", "intent"},
              {"action", "set_intent"},
              {"label", "Mark this joint actuated (motorized) or passive (free)"},
              {"methods", Json::array({"toggle"})}};
}

// Child link to the reason its physics screen failed.
std::map<std::string, std::string> sim_reasons(const std::optional<Json>& report) {
  // Keyed by child link: when two failed results name the same child, the later reason replaces
  // the earlier.
  std::map<std::string, std::string> reasons;
  if (!report || !report->is_object() || report->empty()) return reasons;
  const auto available = report->find("available");
  // The flag must be the boolean true; a number or a string in its place routes nothing.
  if (available == report->end() || !available->is_boolean() || !available->get<bool>()) return reasons;
  const auto results = report->find("results");
  if (results == report->end()) return reasons;
  if (!results->is_array()) throw nlohmann::json::type_error::create(302, "'results' is not an array", &*results);
  for (const Json& result : *results) {
    const auto passed = result.find("passed");
    // A null verdict counts as a failure, like false. A result without "passed", or with a value
    // such as 0, is skipped, and so its "child" is not asked for.
    const bool failed = passed != result.end() && (passed->is_null() || (passed->is_boolean() && !passed->get<bool>()));
    if (!failed) continue;
    const std::string child = result.at("child").get<std::string>();
    const auto reason = result.find("reason");
    if (reason == result.end()) {
      reasons[child] = "physics check failed";
    } else {
      // A null reason, like an empty one, routes nothing.
      reasons[child] = reason->is_string() ? reason->get<std::string>() : std::string();
    }
  }
  return reasons;
}

// A calibration that fails in any way counts as none.
template <typename Fn>
double calibrated(const GateCalibration* calibration, double base, Fn&& ask) {
  // Without a calibration the flat threshold stands, the same value a throwing call falls back to.
  if (!calibration) return base;
  try {
    return ask(*calibration);
  } catch (...) {
    return base;
  }
}

// An unknown target does not stop a reason from being given; the reason builders have a wording
// without the percentage.
std::optional<double> target_of(const GateCalibration* calibration) {
  if (!calibration) return std::nullopt;
  try {
    return calibration->target();
  } catch (...) {
    return std::nullopt;
  }
}

// Keeps the order in which reasons arrive and drops repeats: a ball leaf guess that is also a
// round leaf accessory would otherwise list the same sentence twice.
void add_reason(JointGate& gate, std::string_view reason) {
  if (std::find(gate.reasons.begin(), gate.reasons.end(), reason) == gate.reasons.end()) gate.reasons.emplace_back(reason);
}

// The reasons of the joint's geometry: a fixed accessory's and a guess's,
// which no confidence lifts, else its confidence against the cutoff of its
// source or of the second opinion.
void judge_geometry(JointGate& gate, const models::JointPrediction& joint, double threshold,
                    const GateCalibration* calibration, const GateContext* context) {
  // What a person set in review is theirs: no cutoff, accessory or guess
  // reason sends it back to them.
  if (joint.source.starts_with("human")) {
    // Leaving here keeps cutoff and cutoff_of empty. The status is still open: gate_one may add a
    // failed physics screen, which sends even a person's joint to review.
    gate.by_person = true;
    return;
  }
  // Set rather than returned at once, so that a guessed joint that is also an accessory carries
  // both reasons. Either one ends the judging before a cutoff is recorded.
  bool settled = false;
  // A fixed joint is held back only where its accessory's reason says a
  // person may free it (a small part's turn written fixed).
  if (context) {
    if (const auto it = context->accessories.find(joint.child); it != context->accessories.end()) {
      add_reason(gate, it->second);
      settled = true;
    }
  }
  if (const auto guessed = guess_reason(joint.source)) {
    add_reason(gate, *guessed);
    settled = true;
  }
  if (settled) return;
  const std::string_view kind = models::to_string(joint.kind);
  // Looked up before the source's own cutoff, so a joint the second opinion settled is held to
  // that cutoff alone.
  if (context && context->second_opinion.contains(joint.child)) {
    gate.cutoff = calibrated(calibration, threshold, [&](const GateCalibration& c) {
      return c.second_opinion_threshold(joint.kind, threshold);
    });
    gate.cutoff_of = SECOND_OPINION;
    // The comparison is strict: at a cutoff of 0.85, a confidence of 0.85 passes and 0.8499 does
    // not.
    if (joint.confidence < *gate.cutoff) add_reason(gate, second_opinion_below_reason(kind, target_of(calibration)));
    return;
  }
  gate.cutoff = calibrated(calibration, threshold, [&](const GateCalibration& c) {
    return c.gate_threshold_for_answer(joint.source, joint.kind, threshold);
  });
  gate.cutoff_of = joint.source;
  if (!(joint.confidence < *gate.cutoff)) return;
  // Only a joint under its cutoff gets this far, so an infinite value here means no confidence
  // would do, and calling the joint uncertain would give the wrong cause.
  if (std::isinf(*gate.cutoff)) {
    std::optional<std::string> why;
    if (calibration) {
      // A throw leaves the explanation empty, and the general "never" sentence is used instead.
      try {
        why = calibration->never_reason(joint.source, joint.kind);
      } catch (...) {
      }
    }
    add_reason(gate, why ? *why : never_accepted_reason(joint.source, kind, target_of(calibration)));
  } else {
    add_reason(gate, joint.kind == JointKind::FIXED ? LOW_CONFIDENCE_FIXED_REASON : LOW_CONFIDENCE_REASON);
  }
}

JointGate gate_one(const models::JointPrediction& joint, double threshold, const std::string* sim_reason,
                   const GateCalibration* calibration, const GateContext* context) {
  // The status starts as "auto" and is changed at the end, once the reasons are complete.
  JointGate gate{joint.parent, joint.child, std::string(models::to_string(joint.kind)), joint.confidence, "auto"};
  judge_geometry(gate, joint, threshold, calibration, context);
  if (sim_reason && !sim_reason->empty()) gate.reasons.push_back(std::string(SIM_REASON_PREFIX) + *sim_reason);
  const bool articulated =
      joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::CONTINUOUS || joint.kind == JointKind::PRISMATIC;
  // A joint that mimics another is asked for neither input. A continuous joint is asked for intent
  // but not limits, having no end stops to state.
  if (articulated && !joint.mimic) {
    const bool limit_bearing = joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::PRISMATIC;
    if (limit_bearing && !has_authoritative_limits(joint)) gate.needs_input.push_back("limits");
    if (!joint.actuated) gate.needs_input.push_back("intent");
  }
  // Walks needs_input in order, which keeps the two lists the same length and entry i of one
  // matched to entry i of the other.
  for (const auto& need : gate.needs_input) {
    gate.suggested_actions.push_back(need == "limits" ? limits_action() : intent_action());
  }
  // Missing input leaves the status alone: a joint can be "auto" and still need limits or intent.
  if (!gate.reasons.empty()) gate.status = "review";
  return gate;
}

// Takes a share from 0 to 1: 0.875 gives "87.5".
std::string percent(double share) { return util::format_general(util::py_round(share * 100.0, 2)); }

// These two pieces both build the sentence in never_accepted_reason and recognise it in
// is_confidence_reason, so a change of wording here reaches both.
constexpr std::string_view kNeverWho = " joints never ";
constexpr std::string_view kNeverTail = ": a person decides";

// A cutoff as the summary names and groups it: four places.
double shown(double cutoff) { return std::isfinite(cutoff) ? util::py_round(cutoff, 4) : cutoff; }

// An infinite cutoff becomes null, as standard JSON has no number for it.
Json cutoff_json(double cutoff) { return std::isfinite(cutoff) ? Json(shown(cutoff)) : Json(); }

// A null value is treated like a missing key; a value of another type makes get throw.
template <typename T>
T value_or(const Json& map, const char* key, T fallback) {
  const auto it = map.find(key);
  return it == map.end() || it->is_null() ? fallback : it->get<T>();
}

}  // namespace

// For source "geometric:screw", kind "prismatic" and target 0.95 this gives "geometric:screw
// prismatic joints never measured right 95% of the time: a person decides".
std::string never_accepted_reason(std::string_view source, std::string_view kind, std::optional<double> target) {
  const std::string who = std::string(source) + " " + std::string(kind) + std::string(kNeverWho);
  return who + (target ? "measured right " + percent(*target) + "% of the time" : std::string("accepted alone")) +
         std::string(kNeverTail);
}

bool is_confidence_reason(std::string_view reason) {
  if (reason == LOW_CONFIDENCE_REASON || reason == LOW_CONFIDENCE_FIXED_REASON) return true;
  // The ending alone does not decide: the second opinion's reason ends the same way but has
  // neither phrase looked for below, so it is not counted.
  if (!reason.ends_with(kNeverTail)) return false;
  return reason.find(kNeverWho) != std::string_view::npos || reason.find(UNCALIBRATED_WHO) != std::string_view::npos;
}

std::string second_opinion_below_reason(std::string_view kind, std::optional<double> target) {
  return "the second opinion's " + std::string(kind) + " answers measured right under " +
         (target ? percent(*target) + "% of the time" : std::string("the share asked")) + ": a person decides";
}

// A joint with no cutoff and one with an infinite cutoff both write null under "cutoff";
// "cutoff_of" tells them apart.
Json JointGate::to_dict() const {
  Json out{{"parent", parent},
              {"child", child},
              {"kind", kind},
              {"confidence", util::py_round(confidence, 4)},
              {"status", status},
              {"reasons", reasons},
              {"needs_input", needs_input},
              {"suggested_actions", suggested_actions},
              {"cutoff", cutoff ? cutoff_json(*cutoff) : Json()},
              {"cutoff_of", cutoff_of.empty() ? Json() : Json(cutoff_of)}};
  if (by_person) out["by_person"] = true;
  return out;
}

JointGate JointGate::from_dict(const Json& decision) {
  JointGate out{value_or<std::string>(decision, "parent", ""), value_or<std::string>(decision, "child", ""),
                value_or<std::string>(decision, "kind", ""), value_or<double>(decision, "confidence", 0.0),
                value_or<std::string>(decision, "status", "")};
  out.reasons = value_or<std::vector<std::string>>(decision, "reasons", {});
  out.needs_input = value_or<std::vector<std::string>>(decision, "needs_input", {});
  out.suggested_actions = value_or<std::vector<Json>>(decision, "suggested_actions", {});
  out.cutoff_of = value_or<std::string>(decision, "cutoff_of", "");
  out.by_person = value_or<bool>(decision, "by_person", false);
  // Undoes the null written for infinity: an owner with a null cutoff reads back as +inf, while no
  // owner leaves the cutoff unset.
  if (!out.cutoff_of.empty()) {
    out.cutoff = value_or<double>(decision, "cutoff", std::numeric_limits<double>::infinity());
  }
  return out;
}

int GateSummary::num_auto() const {
  int n = 0;
  for (const auto& d : decisions) n += d.status == "auto" && !d.by_person ? 1 : 0;
  return n;
}

int GateSummary::num_by_person() const {
  return static_cast<int>(std::ranges::count(decisions, true, &JointGate::by_person));
}

// Includes joints a person set whose physics screen failed, so this count and num_by_person can
// overlap.
int GateSummary::num_review() const {
  int n = 0;
  for (const auto& d : decisions) n += d.status == "review" ? 1 : 0;
  return n;
}

// Counts joints, not inputs: one lacking both limits and intent adds 1.
int GateSummary::num_need_input() const {
  int n = 0;
  for (const auto& d : decisions) n += d.needs_input.empty() ? 0 : 1;
  return n;
}

std::vector<JointGate> GateSummary::review_decisions() const {
  std::vector<JointGate> out;
  for (const auto& d : decisions) {
    if (d.status == "review" || !d.needs_input.empty()) out.push_back(d);
  }
  return out;
}

std::vector<AppliedCutoff> GateSummary::cutoffs() const {
  // A source held to two cutoffs (its turning answers to one, its sliding
  // ones to another) is named with the kind in each.
  std::map<std::string, std::set<double>> held;
  // A first pass over all decisions, because whether a source needs its kind beside it depends on
  // joints that may come later.
  for (const auto& d : decisions) {
    if (d.cutoff) held[d.cutoff_of].insert(shown(*d.cutoff));
  }
  std::vector<AppliedCutoff> out;
  for (const auto& d : decisions) {
    if (!d.cutoff) continue;
    const double cutoff = shown(*d.cutoff);
    // Exact equality works since both sides went through shown: 0.85001 and 0.85004 both become
    // 0.85 and share an entry.
    auto it = std::find_if(out.begin(), out.end(), [&](const AppliedCutoff& c) { return c.cutoff == cutoff; });
    // Inserting may move the vector's storage, so the iterator is taken from insert's result.
    if (it == out.end()) it = out.insert(out.end(), AppliedCutoff{cutoff});
    // With "geometric:screw" held to 0.85 for revolute and 0.9 for prismatic, the entries read
    // "geometric:screw revolute" and "geometric:screw prismatic".
    const std::string of = held[d.cutoff_of].size() > 1 ? d.cutoff_of + " " + d.kind : d.cutoff_of;
    if (std::find(it->of.begin(), it->of.end(), of) == it->of.end()) it->of.push_back(of);
    ++it->joints;
  }
  const auto main = std::find_if(out.begin(), out.end(), [&](const AppliedCutoff& c) { return c.cutoff == threshold; });
  // Moves one entry to the front and keeps the order of the rest: 0.9, 0.7, 0.85 with threshold
  // 0.85 becomes 0.85, 0.9, 0.7.
  if (main != out.end()) std::rotate(out.begin(), main, main + 1);
  return out;
}

std::string GateSummary::rule() const {
  if (std::none_of(decisions.begin(), decisions.end(), [](const JointGate& d) { return d.cutoff.has_value(); })) {
    return std::string(NO_CUTOFF_APPLIED);
  }
  std::string rule;
  for (const AppliedCutoff& applied : cutoffs()) {
    // Left out here because the threshold opens the finished text. With threshold 0.85, source a
    // at 0.9 and b at infinity, the result is ">= 0.85 conf; a >= 0.9; b never".
    if (applied.cutoff == threshold) continue;
    std::string names;
    for (const auto& of : applied.of) names += (names.empty() ? "" : ", ") + of;
    rule += (rule.empty() ? "" : "; ") + names +
            (std::isinf(applied.cutoff) ? std::string(" never") : " >= " + util::format_general(applied.cutoff));
  }
  const bool any_finite = std::any_of(decisions.begin(), decisions.end(),
                                      [](const JointGate& d) { return d.cutoff && std::isfinite(*d.cutoff); });
  // Where no finite cutoff was applied, the base is no rule anyone met.
  if (any_finite || rule.empty()) {
    rule = ">= " + util::format_general(threshold) + " conf" + (rule.empty() ? "" : "; " + rule);
  }
  return rule;
}

// The counts need not add up to the total, as one joint may need both geometry review and input.
std::string GateSummary::summary() const {
  const int person = num_by_person();
  return std::to_string(num_auto()) + "/" + std::to_string(decisions.size()) + " joint(s) auto-accepted (" + rule() +
         "); " + (person > 0 ? std::to_string(person) + " set by a person; " : "") + std::to_string(num_review()) + " need geometry review; " + std::to_string(num_need_input()) +
         " need limits/intent";
}

Json GateSummary::to_dict() const {
  // Started as an array so that a gate without joints writes an empty list, not null.
  Json rows = Json::array();
  for (const auto& d : decisions) rows.push_back(d.to_dict());
  Json applied = Json::array();
  for (const AppliedCutoff& c : cutoffs()) {
    applied.push_back(Json{{"cutoff", cutoff_json(c.cutoff)}, {"of", c.of}, {"joints", c.joints}});
  }
  Json out{{"threshold", threshold}, {"num_auto", num_auto()}};
  if (const int person = num_by_person(); person > 0) out["num_by_person"] = person;
  out["num_review"] = num_review();
  out["num_need_input"] = num_need_input();
  out["decisions"] = std::move(rows);
  out["cutoffs"] = std::move(applied);
  return out;
}

// Reads back the threshold and the decisions; the stored counts and cutoffs are ignored and
// computed anew when asked for.
GateSummary GateSummary::from_dict(const Json& summary) {
  GateSummary out;
  out.threshold = value_or<double>(summary, "threshold", AUTO_ACCEPT_THRESHOLD);
  for (const Json& decision : value_or<std::vector<Json>>(summary, "decisions", {})) {
    out.decisions.push_back(JointGate::from_dict(decision));
  }
  return out;
}

bool is_guess(std::string_view source) { return guess_reason(source).has_value(); }

// "guess:twins" renamed "library" becomes "guess:twins+library", which guess_reason still matches
// through the "+"; a source that is no guess is simply replaced.
std::string keeping_guess(std::string_view source, std::string_view renamed) {
  return is_guess(source) ? std::string(source) + "+" + std::string(renamed) : std::string(renamed);
}

std::optional<std::string_view> guess_reason(std::string_view source) {
  for (const auto& [prefix, reason] : GUESS_REASONS) {
    if (!source.starts_with(prefix)) continue;
    // The next character must close the name: "guess:no-motion(held)" matches, "guess:no-motions"
    // does not. The size test comes first so that the index stays inside the view.
    if (source.size() == prefix.size() || source[prefix.size()] == '(' || source[prefix.size()] == '+') return reason;
  }
  return std::nullopt;
}

bool has_authoritative_limits(const models::JointPrediction& joint) {
  if (!joint.limits) return false;
  // A limits_source that is filled in wins over source, even when source itself has an
  // authoritative prefix: the limits may come from elsewhere than the joint.
  const std::string& provenance =
      joint.limits_source && !joint.limits_source->empty() ? *joint.limits_source : joint.source;
  for (const auto prefix : AUTHORITATIVE_LIMIT_PREFIXES) {
    if (provenance.starts_with(prefix)) return true;
  }
  return false;
}

GateSummary gate_joints(const std::vector<models::JointPrediction>& joints, double threshold,
                        const std::optional<Json>& sim_report, const GateCalibration* calibration,
                        const GateContext* context) {
  // Read before the loop, so a malformed report throws before a joint is judged. The map outlives
  // the loop, which keeps the pointers handed to gate_one valid.
  const auto reasons = sim_reasons(sim_report);
  GateSummary summary;
  summary.decisions.reserve(joints.size());
  for (const auto& joint : joints) {
    const auto it = reasons.find(joint.child);
    summary.decisions.push_back(
        gate_one(joint, threshold, it == reasons.end() ? nullptr : &it->second, calibration, context));
  }
  // The cutoff most joints were judged at; a cutoff no confidence reaches
  // is named beside it, never as it.
  summary.threshold = std::numeric_limits<double>::quiet_NaN();  // no cutoff put first yet
  // NaN equals nothing, so no entry is moved to the front and the list stays in the order met,
  // which settles ties below.
  const std::vector<AppliedCutoff> applied = summary.cutoffs();
  summary.threshold = threshold;
  int most = 0;
  for (const AppliedCutoff& c : applied) {
    // The strict comparison lets the first met win a tie: 0.85 and then 0.9 with three joints each
    // gives 0.85. With no finite cutoff, the base threshold set above remains.
    if (std::isfinite(c.cutoff) && c.joints > most) {
      most = c.joints;
      summary.threshold = c.cutoff;
    }
  }
  return summary;
}

}  // namespace vantorel::review
