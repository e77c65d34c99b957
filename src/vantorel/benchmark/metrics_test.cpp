/*
 * Checks the scoring from the bottom up: the geometry helpers on small tables, then one robot
 * whose joints each take a different path through matching, then the tree outcomes, and last the
 * pooled report. The gt and pred builders keep the cases short by leaving axis and limits absent
 * unless given. Expected values are worked out by hand, so a change to a matching or rounding rule
 * shows up as a changed number.
 */
#include "vantorel/benchmark/metrics.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

using models::JointKind;
using models::Vec3;

GroundTruthJoint gt(std::string parent, std::string child, std::string type, std::optional<Vec3> axis = std::nullopt,
                    std::optional<Vec3> origin = std::nullopt,
                    std::optional<std::pair<double, double>> limits = std::nullopt) {
  return GroundTruthJoint{std::move(parent), std::move(child), std::move(type), axis, origin, limits};
}

// Source and confidence are not set; no test here looks at them. Unlike a true joint's origin, the
// predicted one is not optional and defaults to zero.
models::JointPrediction pred(std::string parent, std::string child, JointKind kind,
                             std::optional<Vec3> axis = std::nullopt, Vec3 origin = Vec3::Zero(),
                             std::optional<std::pair<double, double>> limits = std::nullopt) {
  models::JointPrediction p;
  p.parent = std::move(parent);
  p.child = std::move(child);
  p.kind = kind;
  p.axis = axis;
  p.origin_xyz = origin;
  p.limits = limits;
  return p;
}

TEST(BenchmarkScoring, AxisAngleTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Vec3 a;
    Vec3 b;
    double degrees;
  };
  // The last row would expose a missing normalisation: its raw dot product is 2 * cos(60 degrees)
  // = 1, which acos would turn into 0 degrees.
  const Case cases[] = {
      {{0, 0, 1}, {0, 0, -1}, 0.0},
      {{1, 0, 0}, {0, 1, 0}, 90.0},
      {{0, 0, 0}, {0, 0, 1}, 90.0},
      {{nan, 0, 1}, {0, 0, 1}, 0.0},
      // Lengths do not matter: an axis of length 2 at 60 degrees is 60 degrees off.
      {{2 * std::cos(M_PI / 3), 2 * std::sin(M_PI / 3), 0}, {1, 0, 0}, 60.0},
  };
  for (const Case& c : cases) {
    // Names the failing row by its first axis.
    SCOPED_TRACE(testing::PrintToString(c.a.transpose()));
    EXPECT_NEAR(axis_angle_deg(c.a, c.b), c.degrees, 1e-9);
  }
  // In the first two calls the line is the z axis, so the distance is sqrt(1 + 4); neither the
  // direction's length of 3 nor an origin at z = -7 may change it. The third has no direction and
  // gives the 3-4-5 distance to the origin.
  EXPECT_NEAR(point_to_line_dist({1, 2, 5}, {0, 0, 0}, {0, 0, 3}), std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(point_to_line_dist({1, 2, 5}, {0, 0, -7}, {0, 0, 1}), std::sqrt(5.0), 1e-12);
  EXPECT_NEAR(point_to_line_dist({3, 4, 0}, {0, 0, 0}, {0, 0, 0}), 5.0, 1e-12);
  EXPECT_EQ(limit_mae(std::pair{-1.0, 1.0}, std::pair{-1.5, 2.0}), 0.75);
  EXPECT_EQ(limit_mae(std::nullopt, std::pair{-1.5, 2.0}), std::nullopt);
}

TEST(BenchmarkScoring, ScoreRobotCases) {
  const std::vector<GroundTruthJoint> truth = {
      gt("a", "b", "Revolute", Vec3(0, 0, 1), Vec3(1, 0, 0), std::pair{-1.5, 2.0}),  // swapped, reversed axis
      gt("b", "c", "prismatic", Vec3(1, 0, 0)),                                      // predicted revolute
      gt("c", "d", "fixed"),                                                          // predicted spherical
      gt("d", "e", "continuous", Vec3(0, 1, 0)),                                      // no prediction
      gt("e", "f", "revolute", Vec3(1, 0, 0), Vec3(0, 0, 0), std::pair{0.0, 1.0}),   // replaced prediction
  };
  // Five predictions on four pairs: e-f comes twice, the second time with its ends swapped, and
  // that later one must replace the fixed one.
  const std::vector<models::JointPrediction> predictions = {
      pred("b", "a", JointKind::CONTINUOUS, Vec3(0, 0, -1), Vec3(1, 0, 5), std::pair{-1.0, 1.0}),
      pred("b", "c", JointKind::REVOLUTE, Vec3(1, 0, 0)),
      pred("c", "d", JointKind::SPHERICAL),
      pred("e", "f", JointKind::FIXED),
      pred("f", "e", JointKind::REVOLUTE, std::nullopt, Vec3::Zero(), std::pair{0.0, 2.0}),
  };
  const RobotScore s = score_robot("r", "MIT", 6, truth, predictions);
  EXPECT_EQ(s.num_gt_joints, 5);
  EXPECT_EQ(s.num_predicted, 5);
  // Every true joint but d-e has a prediction on its pair.
  EXPECT_EQ(s.structure_matched, 4);
  EXPECT_EQ(s.type_correct, 3);  // a-b rotary, c-d fixed, e-f rotary
  // a-b, d-e and e-f: the joint without a prediction still counts as true rotary.
  EXPECT_EQ(s.rotary_gt, 3);
  EXPECT_EQ(s.rotary_detected, 2);
  // a-b, b-c and e-f; b-c is a prismatic joint predicted as revolute, so it counts here but not as
  // detected.
  EXPECT_EQ(s.rotary_predicted, 3);
  EXPECT_EQ(s.pris_gt, 1);
  EXPECT_EQ(s.pris_detected, 0);
  EXPECT_EQ(s.pris_predicted, 0);
  // Only a-b gives a sample: b-c has the wrong family and the last e-f prediction has no axis. The
  // axes of a-b are opposite, hence 0.
  EXPECT_EQ(s.axis_errors_deg, (std::vector<double>{0.0}));
  // The predicted line runs through (1, 0, 5) along z and so passes through the true origin (1, 0,
  // 0).
  EXPECT_EQ(s.hinge_errors_m, (std::vector<double>{0.0}));  // the origin lies on the predicted line
  // a-b gives (0.5 + 1.0) / 2 = 0.75, and e-f gives (0 + 1) / 2 = 0.5.
  EXPECT_EQ(s.limit_maes, (std::vector<double>{0.75, 0.5}));  // also without a predicted axis
  // 4 of 5 true joints and 4 of 5 predictions are matched, and 3 of those 4 have the right family.
  EXPECT_DOUBLE_EQ(s.structure_recall(), 0.8);
  EXPECT_DOUBLE_EQ(s.structure_precision(), 0.8);
  EXPECT_DOUBLE_EQ(s.type_accuracy(), 0.75);

  // The per-joint records the score is counted from.
  const std::vector<JointMatch> matches = match_joints(truth, predictions);
  ASSERT_EQ(matches.size(), 5u);
  EXPECT_EQ(matches[0].gt_family, "rotary");
  EXPECT_EQ(matches[0].predicted_family, "rotary");
  EXPECT_EQ(matches[0].axis_error_deg, 0.0);
  EXPECT_EQ(matches[0].hinge_error_m, 0.0);
  EXPECT_EQ(matches[1].predicted_family, "rotary");  // a prismatic joint taken for rotary: no errors
  EXPECT_FALSE(matches[1].axis_error_deg);
  EXPECT_FALSE(matches[3].predicted_family);  // no prediction on the pair
  EXPECT_EQ(matches[4].limit_mae, 0.5);       // the later prediction on the pair
  EXPECT_FALSE(matches[4].axis_error_deg);

  // All three ratios have a zero denominator here and must give 0.0, not NaN.
  const RobotScore empty = score_robot("e", "", 0, {}, {});
  EXPECT_EQ(empty.structure_recall(), 0.0);
  EXPECT_EQ(empty.structure_precision(), 0.0);
  EXPECT_EQ(empty.type_accuracy(), 0.0);
  EXPECT_EQ(family("PLANAR"), "fixed");
  EXPECT_EQ(pred_family(JointKind::SCREW), "fixed");
}

// Where each true child hangs: from its true parent, below it (the pair
// pointed the wrong way), or from another part; a later prediction for a
// child replaces an earlier one, as for pairs.
TEST(BenchmarkScoring, TreeOutcomeOfEveryTrueJoint) {
  const std::vector<GroundTruthJoint> truth = {gt("base", "upper", "revolute"), gt("shin", "foot", "revolute"),
                                               gt("fore", "hand", "revolute")};
  // The hand is predicted three times, under thigh, fore and thigh again, so only the order
  // decides where it hangs.
  const std::vector<models::JointPrediction> predictions = {
      pred("base", "upper", JointKind::REVOLUTE), pred("foot", "shin", JointKind::REVOLUTE),
      pred("thigh", "hand", JointKind::FIXED), pred("fore", "hand", JointKind::REVOLUTE),
      pred("thigh", "hand", JointKind::FIXED)};
  const std::vector<JointMatch> matches = match_joints(truth, predictions);
  ASSERT_EQ(matches.size(), 3u);
  const std::vector<std::string> expected = {"right", "reversed", "elsewhere"};
  for (std::size_t i = 0; i < matches.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(matches[i].tree, expected[i]);
  }
  // The pair fore-hand is found (structure) although the hand hangs from
  // the thigh, whose prediction came last.
  EXPECT_TRUE(matches[2].predicted_family);
  // Without predictions no child has a parent, and the outcome is "elsewhere" instead of absent.
  EXPECT_EQ(match_joints(truth, {})[0].tree, "elsewhere");
}

TEST(BenchmarkAggregate, EmptyReportHasEighteenKeys) {
  // Compared as text, so the order of the keys and the difference between 0, 0.0 and null are
  // checked as well.
  EXPECT_EQ(util::json_dumps(Aggregate{}.report()),
            R"({"robots": 0, "parts": 0, "gt_joints": 0, "structure_recall": 0.0, "structure_precision": 0.0, )"
            R"("type_accuracy_on_matched": 0.0, "rotary_recall": 0.0, "rotary_precision": null, )"
            R"("prismatic_recall": null, "prismatic_precision": null, "axis_median_deg": null, )"
            R"("axis_within_5deg": 0.0, "axis_within_15deg": 0.0, "axis_samples": 0, "hinge_median_m": null, )"
            R"("hinge_samples": 0, "limit_mae_placeholder": null, "limit_samples": 0})");
}

TEST(BenchmarkAggregate, PoolsBySumsRoundsHalfEvenAndTakesUpperMedians) {
  // Only the fields without a default need naming; the counts start at zero and the tests set
  // those they use.
  RobotScore a{.name = "a", .license_spdx = "", .num_parts = 5, .num_gt_joints = 4};
  a.structure_matched = 3;
  a.num_predicted = 4;
  a.axis_errors_deg = {4.0, 1.0};
  a.hinge_errors_m = {0.0};
  RobotScore b{.name = "b", .license_spdx = "", .num_parts = 2, .num_gt_joints = 1};
  b.structure_matched = 1;
  b.num_predicted = 1;
  b.axis_errors_deg = {3.0, 2.0};
  Aggregate agg;
  agg.add(a);
  agg.add(b);
  Json report = agg.report();
  EXPECT_EQ(report["structure_recall"], 0.8);  // 4 of 5, not the mean of 0.75 and 1.0
  // The pooled samples sort to 1, 2, 3, 4, and index 4 / 2 = 2 holds 3.0.
  EXPECT_EQ(report["axis_median_deg"], 3.0);   // upper median
  EXPECT_EQ(report["hinge_median_m"], 0.0);
  EXPECT_EQ(agg.axis_errors_deg, (std::vector<double>{4.0, 1.0, 3.0, 2.0}));  // unsorted after the report
  // Each call builds a new report, so a key added to one must not appear in the next.
  report["extra"] = 1;
  EXPECT_FALSE(agg.report().contains("extra"));

  Aggregate thresholds;
  RobotScore t{.name = "t", .license_spdx = "", .num_parts = 0, .num_gt_joints = 32};
  t.structure_matched = 1;
  // One sample sits on the 5 degree threshold, one just above it and one beyond 15. Added twice,
  // that makes 2 of 6 within 5 degrees and 4 of 6 within 15.
  t.axis_errors_deg = {5.0, 5.0001, 20.0};
  thresholds.add(t);
  thresholds.add(t);
  const Json r = thresholds.report();
  EXPECT_EQ(r["robots"], 2);
  // Adding the same score twice gives 2 of 64, the same ratio as 1 of 32.
  EXPECT_EQ(r["structure_recall"], 0.0312);  // 1/32 = 0.03125 rounds to even
  EXPECT_EQ(r["axis_within_5deg"], 0.3333);
  EXPECT_EQ(r["axis_within_15deg"], 0.6667);
  EXPECT_EQ(r["axis_samples"], 6);
  EXPECT_EQ(upper_median({}), std::nullopt);
}

}  // namespace
}  // namespace vantorel::benchmark
