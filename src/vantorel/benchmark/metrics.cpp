/*
 * Scores predicted joints against true ones. match_joints pairs each true joint with the
 * prediction on its two parts and measures the errors; count_match turns one such record into
 * counts and error samples on a RobotScore. Aggregate::add sums the scores of several robots, and
 * report takes ratios and medians from those sums. Where links were split into several parts,
 * predictions_by_link renames parts to links, a step that belongs before matching, since pairs
 * meet by name.
 */
#include "vantorel/benchmark/metrics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>

#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

double ratio(int numerator, int denominator) {
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Null says there was nothing to measure, where ratio() would give 0.0 and read as a total miss.
Json rounded_ratio_or_null(int numerator, int denominator) {
  if (denominator == 0) return nullptr;
  return util::py_round(ratio(numerator, denominator), 4);
}

Json rounded_or_null(const std::optional<double>& value, int places) {
  return value ? Json(util::py_round(*value, places)) : Json(nullptr);
}

// As a set, (a, b) and (b, a) are the same key, so a prediction with parent and child swapped
// still meets its joint.
std::set<std::string> edge(const std::string& a, const std::string& b) { return {a, b}; }

}  // namespace

double RobotScore::structure_recall() const { return ratio(structure_matched, num_gt_joints); }
double RobotScore::structure_precision() const { return ratio(structure_matched, num_predicted); }
double RobotScore::type_accuracy() const { return ratio(type_correct, structure_matched); }

std::string family(std::string_view joint_type) {
  const std::string lower = util::ascii_lower(joint_type);
  if (lower == "revolute" || lower == "continuous") return "rotary";
  if (lower == "prismatic") return "prismatic";
  // Planar, floating and unknown types land here too, so they are compared by family alone,
  // without axis or limits.
  return "fixed";
}

LinkPredictions predictions_by_link(const std::map<std::string, std::string>& link_of_part,
                                    const std::vector<models::JointPrediction>& predictions) {
  LinkPredictions out;
  if (link_of_part.empty()) {
    out.across = predictions;
    return out;
  }
  // Returns a reference to the map's value or to the argument itself, so the name passed in must
  // outlive the result; here it is a field of the loop's prediction. A part missing from the map
  // stands for itself.
  const auto link_of = [&](const std::string& part) -> const std::string& {
    const auto it = link_of_part.find(part);
    return it == link_of_part.end() ? part : it->second;
  };
  std::set<std::pair<std::string, std::string>> pairs;
  for (const models::JointPrediction& p : predictions) {
    const std::string& parent = link_of(p.parent);
    const std::string& child = link_of(p.child);
    if (parent == child) {
      ++out.inside;
      out.inside_movable += pred_family(p.kind) == "fixed" ? 0 : 1;
      continue;
    }
    // minmax sorts the two names, so either direction gives one key, and insert refuses a key
    // already present. With parts a1 and a2 on link A and b1 on link B, a1-b1 is kept as A-B and a
    // later b1-a2 is dropped.
    if (!pairs.insert(std::minmax(parent, child)).second) continue;
    models::JointPrediction mapped = p;
    mapped.parent = parent;
    mapped.child = child;
    out.across.push_back(std::move(mapped));
  }
  return out;
}

// Must return the same three strings as family(), because match_joints compares the two results as
// text.
std::string pred_family(models::JointKind kind) {
  if (kind == models::JointKind::REVOLUTE || kind == models::JointKind::CONTINUOUS) return "rotary";
  if (kind == models::JointKind::PRISMATIC) return "prismatic";
  return "fixed";
}

double axis_angle_deg(const models::Vec3& a, const models::Vec3& b) {
  // Normalised here: an axis of length 2 would otherwise clamp to 0 degrees.
  auto unit = [](const models::Vec3& v) {
    const double n = v.norm();
    // A zero or non-finite vector is passed on undivided: zero gives a dot product of 0 and so 90
    // degrees, and NaN is settled by the clamp below.
    return n > 0.0 && std::isfinite(n) ? models::Vec3(v / n) : v;
  };
  // The absolute value makes opposite axes equal: (0, 0, 1) against (0, 0, -1) has dot product -1
  // and gives 0 degrees.
  const double d = std::fabs(unit(a).dot(unit(b)));
  // Rounding can put the dot product of two unit vectors just above 1, where acos would return
  // NaN.
  const double upper = d < 1.0 ? d : 1.0;  // NaN compares false and gives 1.0
  const double clamped = upper > 0.0 ? upper : 0.0;
  return std::acos(clamped) * (180.0 / std::numbers::pi);
}

double point_to_line_dist(const models::Vec3& point, const models::Vec3& line_origin, const models::Vec3& line_dir) {
  const models::Vec3 p = point - line_origin;
  double n = line_dir.norm();
  if (n == 0.0) n = 1.0;
  const models::Vec3 u = line_dir / n;
  // Removes the part of p that runs along the line and leaves the perpendicular offset: p = (1, 2,
  // 5) with u = (0, 0, 1) leaves (1, 2, 0), length sqrt(5). For a zero direction u is zero and p
  // stays whole.
  const models::Vec3 perp = p - p.dot(u) * u;
  return perp.norm();
}

std::optional<double> limit_mae(const std::optional<std::pair<double, double>>& pred,
                                const std::optional<std::pair<double, double>>& gt) {
  if (!pred || !gt) return std::nullopt;
  return 0.5 * (std::fabs(pred->first - gt->first) + std::fabs(pred->second - gt->second));
}

std::vector<JointMatch> match_joints(const std::vector<GroundTruthJoint>& gt_joints,
                                     const std::vector<models::JointPrediction>& predictions) {
  std::map<std::set<std::string>, const models::JointPrediction*> by_edge;
  // A child named by several predictions hangs from the last, as a later
  // prediction on a pair replaces an earlier one.
  std::map<std::string_view, std::string_view> parent_of;
  // Plain assignment lets the last prediction win in both maps. They hold pointers and views into
  // `predictions`, which must not change while they are in use.
  for (const models::JointPrediction& p : predictions) {
    by_edge[edge(p.parent, p.child)] = &p;
    parent_of[p.child] = p.parent;
  }
  auto hangs_from = [&](const std::string& child, const std::string& parent) {
    const auto it = parent_of.find(child);
    return it != parent_of.end() && it->second == parent;
  };
  std::vector<JointMatch> matches;
  matches.reserve(gt_joints.size());
  for (const GroundTruthJoint& gt : gt_joints) {
    JointMatch& match = matches.emplace_back(JointMatch{.gt_family = family(gt.joint_type)});
    // Direction counts here, unlike in by_edge, and the joint's kind does not. It is set before
    // the pair lookup, so a joint with no prediction on its pair gets an outcome too. If both
    // directions were predicted, "right" wins because it is tested first.
    match.tree = std::string(hangs_from(gt.child, gt.parent)    ? kTreeRight
                             : hangs_from(gt.parent, gt.child) ? kTreeReversed
                                                               : kTreeElsewhere);
    const auto found = by_edge.find(edge(gt.parent, gt.child));
    if (found == by_edge.end()) continue;
    const models::JointPrediction& pred = *found->second;
    match.predicted_family = pred_family(pred.kind);
    match.source = pred.source;
    match.confidence = pred.confidence;
    // Axis and limit errors are taken only when both sides agree on rotary or on prismatic; a
    // wrong family already shows in the type counts.
    if (match.predicted_family != match.gt_family || match.gt_family == "fixed") continue;
    if (gt.world_axis && pred.axis) {
      match.axis_error_deg = axis_angle_deg(*pred.axis, *gt.world_axis);
      if (gt.world_origin) match.hinge_error_m = point_to_line_dist(*gt.world_origin, pred.origin_xyz, *pred.axis);
    }
    // Outside the axis test, so limits are compared even when an axis is missing.
    match.limit_mae = limit_mae(pred.limits, gt.limits);
  }
  return matches;
}

std::optional<bool> joint_right(const JointMatch& match) {
  if (!match.predicted_family) return std::nullopt;
  // The family is judged before the axis, so a rotary joint predicted as fixed is wrong, not
  // undecided.
  if (*match.predicted_family != match.gt_family) return false;
  if (match.gt_family == "fixed") return true;
  // The error is also absent when the prediction carries no axis; such a joint stays undecided as
  // well.
  if (!match.axis_error_deg) return std::nullopt;
  return *match.axis_error_deg <= kRightAxisDeg;
}

void count_match(const JointMatch& match, RobotScore& score) {
  // True joints are counted before the early return, so that missed ones stay in the denominator
  // of recall.
  if (match.gt_family == "rotary") {
    score.rotary_gt += 1;
  } else if (match.gt_family == "prismatic") {
    score.pris_gt += 1;
  }
  if (!match.predicted_family) return;
  score.structure_matched += 1;
  if (*match.predicted_family == match.gt_family) score.type_correct += 1;
  // Counted by the predicted family, and only on pairs that have a true joint. A slide taken for a
  // hinge adds to pris_gt and rotary_predicted, while a prediction on a pair without a true joint
  // lowers structure precision alone.
  if (*match.predicted_family == "rotary") {
    score.rotary_predicted += 1;
  } else if (*match.predicted_family == "prismatic") {
    score.pris_predicted += 1;
  }
  if (*match.predicted_family != match.gt_family || match.gt_family == "fixed") return;
  (match.gt_family == "rotary" ? score.rotary_detected : score.pris_detected) += 1;
  if (match.axis_error_deg) score.axis_errors_deg.push_back(*match.axis_error_deg);
  if (match.hinge_error_m) score.hinge_errors_m.push_back(*match.hinge_error_m);
  if (match.limit_mae) score.limit_maes.push_back(*match.limit_mae);
}

RobotScore score_robot(const std::string& name, const std::string& license_spdx, int num_parts,
                       const std::vector<GroundTruthJoint>& gt_joints,
                       const std::vector<models::JointPrediction>& predictions) {
  RobotScore score{.name = name,
                   .license_spdx = license_spdx,
                   .num_parts = num_parts,
                   .num_gt_joints = static_cast<int>(gt_joints.size()),
                   .num_predicted = static_cast<int>(predictions.size())};
  for (const JointMatch& match : match_joints(gt_joints, predictions)) count_match(match, score);
  return score;
}

// Error samples are appended, not averaged, because the median over all joints cannot be had from
// the medians of single robots.
void Aggregate::add(const RobotScore& s) {
  robots += 1;
  parts += s.num_parts;
  gt_joints += s.num_gt_joints;
  num_predicted += s.num_predicted;
  structure_matched += s.structure_matched;
  type_correct += s.type_correct;
  rotary_gt += s.rotary_gt;
  rotary_detected += s.rotary_detected;
  rotary_predicted += s.rotary_predicted;
  pris_gt += s.pris_gt;
  pris_detected += s.pris_detected;
  pris_predicted += s.pris_predicted;
  axis_errors_deg.insert(axis_errors_deg.end(), s.axis_errors_deg.begin(), s.axis_errors_deg.end());
  hinge_errors_m.insert(hinge_errors_m.end(), s.hinge_errors_m.begin(), s.hinge_errors_m.end());
  limit_maes.insert(limit_maes.end(), s.limit_maes.begin(), s.limit_maes.end());
}

std::optional<double> upper_median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  // For an even count this is the higher of the two middle values: {1, 2, 3, 4} takes index 2 and
  // gives 3.
  return values[values.size() / 2];
}

Json Aggregate::report() const {
  // A copy is sorted, as the method is const and the axis median below picks its element by
  // position.
  std::vector<double> axis = axis_errors_deg;
  std::sort(axis.begin(), axis.end());
  // The threshold itself counts as within. Without samples the share is 0.0, not null, and
  // axis_samples tells that case from a real zero.
  auto share_within = [&](double threshold) {
    if (axis.empty()) return 0.0;
    const auto count = std::count_if(axis.begin(), axis.end(), [&](double e) { return e <= threshold; });
    return util::py_round(static_cast<double>(count) / static_cast<double>(axis.size()), 4);
  };
  // rotary_recall is 0.0 when there are no true rotary joints, whereas prismatic_recall is null
  // when there are no prismatic ones.
  return Json{
      {"robots", robots},
      {"parts", parts},
      {"gt_joints", gt_joints},
      {"structure_recall", util::py_round(ratio(structure_matched, gt_joints), 4)},
      {"structure_precision", util::py_round(ratio(structure_matched, num_predicted), 4)},
      {"type_accuracy_on_matched", util::py_round(ratio(type_correct, structure_matched), 4)},
      {"rotary_recall", util::py_round(ratio(rotary_detected, rotary_gt), 4)},
      {"rotary_precision", rounded_ratio_or_null(rotary_detected, rotary_predicted)},
      {"prismatic_recall", rounded_ratio_or_null(pris_detected, pris_gt)},
      {"prismatic_precision", rounded_ratio_or_null(pris_detected, pris_predicted)},
      {"axis_median_deg", rounded_or_null(axis.empty() ? std::nullopt : std::optional(axis[axis.size() / 2]), 2)},
      {"axis_within_5deg", share_within(5.0)},
      {"axis_within_15deg", share_within(15.0)},
      {"axis_samples", axis.size()},
      {"hinge_median_m", rounded_or_null(upper_median(hinge_errors_m), 4)},
      {"hinge_samples", hinge_errors_m.size()},
      {"limit_mae_placeholder", rounded_or_null(upper_median(limit_maes), 4)},
      {"limit_samples", limit_maes.size()},
  };
}

}  // namespace vantorel::benchmark
