#pragma once
// How joint inference did on one robot (RobotScore), and the pooled report
// over many (Aggregate). Joints compare by family: "rotary" (revolute,
// continuous), "prismatic", "fixed" (everything else); structure compares
// unordered (parent, child) pairs.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/benchmark/samples.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::benchmark {

struct RobotScore {
  std::string name;
  std::string license_spdx;
  int num_parts;
  int num_gt_joints;
  int num_predicted = 0;
  int structure_matched = 0;
  int type_correct = 0;
  int rotary_gt = 0;
  int rotary_detected = 0;
  int rotary_predicted = 0;
  int pris_gt = 0;
  int pris_detected = 0;
  int pris_predicted = 0;
  std::vector<double> axis_errors_deg = {};  // 0..90, sign-free
  std::vector<double> hinge_errors_m = {};   // ground-truth origin to predicted axis line
  std::vector<double> limit_maes = {};       // radians or metres, per joint

  // Ratios of the current counts; 0.0 for a zero denominator.
  double structure_recall() const;
  double structure_precision() const;
  double type_accuracy() const;
};

// Family of a ground-truth type string (lower-cased first) and of a kind.
std::string family(std::string_view joint_type);
std::string pred_family(models::JointKind kind);

// The angle in degrees (0..90) between two axes, sign-free. Both are
// normalised first, so their lengths do not matter; a zero axis gives 90
// and a NaN component 0.
double axis_angle_deg(const models::Vec3& a, const models::Vec3& b);

// Distance from `point` to the line through `line_origin` along `line_dir`
// (to `line_origin` itself for a zero direction).
double point_to_line_dist(const models::Vec3& point, const models::Vec3& line_origin, const models::Vec3& line_dir);

// Mean absolute error of the two bounds; absent when either pair is.
std::optional<double> limit_mae(const std::optional<std::pair<double, double>>& pred,
                                const std::optional<std::pair<double, double>>& gt);

// How one ground-truth joint fared: its family, the family of the prediction
// on its unordered pair (absent when none), and for a joint found with its
// own articulated family the errors score_robot records (each absent when
// an axis, origin or limit pair is missing).
struct JointMatch {
  std::string gt_family;
  std::optional<std::string> predicted_family = std::nullopt;
  std::optional<double> axis_error_deg = std::nullopt;
  std::optional<double> hinge_error_m = std::nullopt;
  std::optional<double> limit_mae = std::nullopt;
  // The matched prediction's source and confidence, as inference gave them.
  std::optional<std::string> source = std::nullopt;
  std::optional<double> confidence = std::nullopt;
  // Where the true child hangs: "right" (from its true parent), "reversed"
  // (its true parent hangs from it instead) or "elsewhere" (from another part,
  // or from nothing); absent in score files written before it was kept.
  std::optional<std::string> tree = std::nullopt;
};

// The tree outcomes a JointMatch records.
inline constexpr std::string_view kTreeRight = "right";
inline constexpr std::string_view kTreeReversed = "reversed";
inline constexpr std::string_view kTreeElsewhere = "elsewhere";

// Axis error within which a joint counts as right.
inline constexpr double kRightAxisDeg = 15.0;
// Whether the matched prediction is right: its family is the true one and,
// for a true rotary or prismatic joint, its axis lies within kRightAxisDeg.
// nullopt when nothing met the pair, or a right family has no axis error to
// judge (a true axis that could not be computed).
std::optional<bool> joint_right(const JointMatch& match);

// One match per ground-truth joint, in their order; a later prediction on
// the same unordered pair replaces an earlier one. score_robot counts these.
std::vector<JointMatch> match_joints(const std::vector<GroundTruthJoint>& gt_joints,
                                     const std::vector<models::JointPrediction>& predictions);

// Predictions on the parts of a sample made one part per body, read as
// predictions on their links (`link_of_part`, RobotSample's): one between two bodies
// of one link answers no true joint and is counted apart; of several on one
// pair of links, the first is kept, as the benchmark's tree met it first.
// One part per link (an empty map), the predictions unchanged.
struct LinkPredictions {
  std::vector<models::JointPrediction> across;
  int inside = 0;          // between two bodies of one link
  int inside_movable = 0;  // ... of a movable kind
};
LinkPredictions predictions_by_link(const std::map<std::string, std::string>& link_of_part,
                                    const std::vector<models::JointPrediction>& predictions);

// Counts one joint into `score`: its family total, and when a prediction
// met its pair the match, kind and detection counts and the error samples.
// num_gt_joints and num_predicted are left to the caller.
void count_match(const JointMatch& match, RobotScore& score);

// Scores the predictions for one robot against its ground truth. A later
// prediction on the same unordered pair replaces an earlier one (both count
// in num_predicted).
RobotScore score_robot(const std::string& name, const std::string& license_spdx, int num_parts,
                       const std::vector<GroundTruthJoint>& gt_joints,
                       const std::vector<models::JointPrediction>& predictions);

// Scores pooled by sums: every ratio is taken once on the summed counts.
struct Aggregate {
  int robots = 0;
  int parts = 0;
  int gt_joints = 0;
  int num_predicted = 0;
  int structure_matched = 0;
  int type_correct = 0;
  int rotary_gt = 0;
  int rotary_detected = 0;
  int rotary_predicted = 0;
  int pris_gt = 0;
  int pris_detected = 0;
  int pris_predicted = 0;
  std::vector<double> axis_errors_deg = {};
  std::vector<double> hinge_errors_m = {};
  std::vector<double> limit_maes = {};

  void add(const RobotScore& s);
  // The 18-key report, in its order; absent values are null. Ratios to 4
  // places (axis median to 2), medians are upper medians.
  Json report() const;
};

// The upper median: element n / 2 of a sorted copy; absent when empty.
std::optional<double> upper_median(std::vector<double> values);

}  // namespace vantorel::benchmark
