/*
 * Edits the joint list in place, one joint at a time, and builds a report of what was done. For a
 * joint with an opinion, type_step first settles kind, axis and confidence; only then are
 * actuation and limits filled, because whether they apply, and in which unit, depends on the
 * settled kind. Counts collects the tallies and log entries that reconcile turns into the report,
 * and settled_children later reads that report back by its action strings, so those strings must
 * stay the same in both places.
 */
#include "vantorel/vlm/reconcile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "vantorel/ceilings.h"

namespace vantorel::vlm {
namespace {

using models::JointKind;
using models::JointPrediction;

// Matched as prefixes of the joint's source; apply_limits does not overwrite the limits of a joint
// whose source begins with one of these.
constexpr std::array<std::string_view, 3> kAuthoritative = {"human", "library", "multipose"};
// Also prefixes of the source. A joint from one of these keeps its type whatever the model says,
// and its confidence is not capped for the disagreement.
constexpr std::array<std::string_view, 3> kExplicitType = {"step:ap242", "onshape:", "human"};

bool movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

bool begins_with_any(std::string_view text, const std::array<std::string_view, 3>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// Compares against the spelling of models::to_string for the five kinds listed. Any other text
// gives nullopt, which type_step treats as no opinion on the type.
std::optional<JointKind> kind_of(std::string_view type) {
  for (const JointKind k : {JointKind::REVOLUTE, JointKind::CONTINUOUS, JointKind::PRISMATIC, JointKind::FIXED,
                            JointKind::SPHERICAL}) {
    if (models::to_string(k) == type) return k;
  }
  return std::nullopt;  // "none"
}

// Only the three exact lower-case letters name an axis, always in the positive direction; any
// other label gives no hint.
std::optional<models::Vec3> label_axis(std::string_view label) {
  if (label == "x") return models::Vec3(1.0, 0.0, 0.0);
  if (label == "y") return models::Vec3(0.0, 1.0, 0.0);
  if (label == "z") return models::Vec3(0.0, 0.0, 1.0);
  return std::nullopt;
}

bool rev_cont_pair(JointKind a, JointKind b) {
  return (a == JointKind::REVOLUTE && b == JointKind::CONTINUOUS) ||
         (a == JointKind::CONTINUOUS && b == JointKind::REVOLUTE);
}

struct Counts {
  int agree = 0, adopted = 0, refined = 0, kept_engine = 0, limits_filled = 0, intent_filled = 0;
  Json disagreements = Json::array();
  Json log = Json::array();
};

// The type step: decides between the engine's kind and the model's and
// returns the action it took.
std::string type_step(JointPrediction& j, const VlmJointOpinion& op, const std::string& src, double auto_threshold,
                      Counts& counts) {
  const auto vlm_kind = kind_of(op.joint_type);
  // "none" (not a joint at all) cannot be expressed as a kind: the joint is
  // left as it is, counted nowhere and never capped.
  if (!vlm_kind) return "noop";
  // Agreement raises confidence to at least 0.86: 0.5 becomes 0.86, 0.95 stays. The source is not
  // tagged here, since the type is still the engine's own.
  if (*vlm_kind == j.kind) {
    j.confidence = std::max(j.confidence, kAuto);
    ++counts.agree;
    return "agree";
  }
  const bool explicit_type = begins_with_any(src, kExplicitType);
  // Tested before the confidence threshold, so even a revolute joint at 0.95 can become
  // continuous. An explicit source skips this and falls through to the keep-engine branch.
  if (rev_cont_pair(*vlm_kind, j.kind) && !explicit_type) {
    j.kind = *vlm_kind;
    // A continuous joint turns without end, so limits from its time as a revolute joint no longer
    // apply.
    if (*vlm_kind == JointKind::CONTINUOUS) j.limits.reset();
    j.confidence = std::max(j.confidence, kAuto);
    j.source = tag_source(j);
    ++counts.refined;
    return "refine-rev-cont";
  }
  // With the default threshold, an engine joint at 0.9 against a model at 0.75 keeps its type but
  // drops to 0.84 and is recorded as a disagreement. Against a model at 0.6 it stays at 0.9 and
  // only the kept_engine count rises.
  if (j.confidence >= auto_threshold || explicit_type) {
    if (op.confidence >= kDisagreeMin && !explicit_type) {
      j.confidence = std::min(j.confidence, kReviewCap);
      counts.disagreements.push_back(Json{{"child", j.child},
                                          {"engine", std::string(models::to_string(j.kind))},
                                          {"vlm", op.joint_type},
                                          {"vlm_conf", op.confidence},
                                          {"rationale", op.rationale}});
    }
    ++counts.kept_engine;
    return "keep-engine";
  }
  const auto hint = label_axis(op.axis_label);
  // A movable joint needs an axis, so without one from geometry or the label nothing on the joint
  // is changed. It is counted as kept_engine, though the action tells the two cases apart.
  if (movable(*vlm_kind) && !j.axis && !hint) {
    ++counts.kept_engine;
    return "skip-no-axis";
  }
  j.kind = *vlm_kind;
  if (movable(*vlm_kind)) {
    // The label is a coarse guess along a main axis, so it only fills a gap and does not replace
    // an axis already there.
    if (!j.axis) j.axis = hint;
  } else {
    // The kinds that reach this branch, fixed and spherical, have no single axis of motion.
    j.axis.reset();
  }
  if (*vlm_kind == JointKind::CONTINUOUS) j.limits.reset();
  // Assigned instead of raised: with the default threshold, this point is reached only by joints
  // below 0.85.
  j.confidence = kAuto;
  j.source = tag_source(j);
  ++counts.adopted;
  return "adopt-vlm";
}

// Keeps "no answer" (null) distinct from an explicit false in the report.
Json optional_bool(const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string tag_source(const JointPrediction& joint) {
  const std::string base = joint.source.empty() ? "default" : joint.source;
  // Makes tagging repeatable: a joint tagged by the type step and again after its limits are
  // filled does not get a nested tag.
  if (base.starts_with("vlm")) return base;
  return "vlm:haiku(" + base + ")";
}

bool apply_limits(JointPrediction& joint, const VlmJointOpinion& op) {
  if (!op.limit_min || !op.limit_max) return false;
  // Infinite or NaN travel would reach the description as real limits: the
  // review gate trusts a "vlm" source, so only a finite pair is written.
  if (!std::isfinite(*op.limit_min) || !std::isfinite(*op.limit_max)) return false;
  if (begins_with_any(joint.source, kAuthoritative)) return false;
  double lo = *op.limit_min;
  double hi = *op.limit_max;
  // Accepts the bounds in either order: 90 and -90 degrees become -90 to 90, stored as about
  // -1.571 to 1.571 radians.
  if (hi < lo) std::swap(lo, hi);
  std::pair<double, double> limits;
  // The unit follows the joint's current kind: 0 to 250 is 0 to 0.25 metres on a prismatic joint.
  // Other kinds, continuous included, take no limits.
  if (joint.kind == JointKind::PRISMATIC) {
    limits = std::pair{lo / 1000.0, hi / 1000.0};
  } else if (joint.kind == JointKind::REVOLUTE) {
    constexpr double kRad = std::numbers::pi / 180.0;
    limits = std::pair{lo * kRad, hi * kRad};
  } else {
    return false;
  }
  // Travel no robot has (an answer of +-1e308 degrees) is no limit: the
  // joint keeps the ones it had, as for an answer without a bound.
  const double bounds[] = {limits.first, limits.second};
  // Checked after conversion, because the ceiling is in radians or metres. The joint is written
  // only below this line, so a false return leaves its old limits untouched.
  if (ceilings::values_refusal("limits", bounds, ceilings::MAX_TRAVEL, "")) return false;
  joint.limits = limits;
  return true;
}

std::map<std::string, std::string> settled_children(const Json& report) {
  std::map<std::string, std::string> out;
  if (!report.is_object()) return out;
  const auto opinions = report.find("opinions");
  if (opinions == report.end() || !opinions->is_array()) return out;
  for (const Json& entry : *opinions) {
    if (!entry.is_object()) continue;
    // A missing field becomes null and fails the string test below, so an incomplete entry is
    // skipped without throwing.
    const Json action = entry.value("action", Json());
    const Json child = entry.value("child", Json());
    const Json kind = entry.value("vlm_kind", Json());
    if (!action.is_string() || !child.is_string() || !kind.is_string()) continue;
    const std::string& a = action.get_ref<const std::string&>();
    // If a child appears more than once, the last settled entry wins. Entries with other actions
    // do not erase an earlier one.
    if (a == "agree" || a == "adopt-vlm" || a == "refine-rev-cont") out[child.get<std::string>()] = kind.get<std::string>();
  }
  return out;
}

Json reconcile(const Parts& /*parts*/, Joints& joints, const Opinions& opinions, double auto_threshold) {
  Counts counts;
  for (JointPrediction& j : joints) {
    // Opinions are matched by child name; a joint without one is left unchanged and gets no log
    // entry.
    const VlmJointOpinion* op = opinions.find(j.child);
    if (!op) continue;
    // A copy, because type_step may retag j.source while the type rules must judge the source the
    // joint came in with.
    const std::string src = j.source;
    const std::string action = type_step(j, *op, src, auto_threshold, counts);
    // Reads the kind after the type step, so a fixed joint just adopted as prismatic can get
    // actuation and limits in the same pass.
    if (movable(j.kind)) {
      // Both sides test whether a value is present, not whether it is true: an explicit false from
      // the model fills an empty field, and a value already there stays.
      if (op->actuated && !j.actuated) {
        j.actuated = op->actuated;
        ++counts.intent_filled;
      }
      if (apply_limits(j, *op)) {
        // Must come before limits_source is updated, which copies the tagged text.
        j.source = tag_source(j);
        // The limits are the model's now: a provenance left by an earlier
        // filler (the motion prior, the B-Rep walls) would mislabel them and
        // hide the "vlm" source the review gate reads them by.
        if (j.limits_source) j.limits_source = j.source;
        ++counts.limits_filled;
      }
    }
    // Logged for each joint that had an opinion, even when the action is "noop" or "keep-engine";
    // settled_children filters by action later.
    counts.log.push_back(Json{{"child", j.child},
                              {"engine_kind", std::string(models::to_string(j.kind))},
                              {"vlm_kind", op->joint_type},
                              {"action", action},
                              {"vlm_actuated", optional_bool(op->actuated)},
                              {"vlm_semantics", op->part_semantics},
                              {"vlm_confidence", op->confidence},
                              {"rationale", op->rationale}});
  }
  Json report = Json::object();
  report["agree"] = counts.agree;
  report["adopted"] = counts.adopted;
  report["refined"] = counts.refined;
  report["kept_engine"] = counts.kept_engine;
  report["limits_filled"] = counts.limits_filled;
  report["intent_filled"] = counts.intent_filled;
  // Moved out, so counts must not be used for these two arrays afterwards.
  report["disagreements"] = std::move(counts.disagreements);
  report["opinions"] = std::move(counts.log);
  return report;
}

}  // namespace vantorel::vlm
