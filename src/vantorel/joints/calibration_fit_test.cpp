#include "vantorel/joints/calibration_fit.h"

#include <gtest/gtest.h>

#include "vantorel/review/gate.h"
#include "vantorel/util/random.h"

namespace vantorel::joints {
namespace {

// Answers drawn with confidences spread over [lo, hi), each right with
// probability `share`, whatever its confidence.
std::vector<ConfidenceSample> answers(int n, double lo, double hi, double share, std::uint64_t seed) {
  util::Rng rng(seed);
  std::vector<ConfidenceSample> out;
  for (int i = 0; i < n; ++i) out.push_back({rng.uniform(lo, hi), rng.uniform() < share});
  return out;
}

// A source right 60 % of the time, however sure it says it is, never reaches
// the auto-accept cutoff, at any sample size and for any draw.
TEST(ConfidenceCurve, ASourceRightSixtyPercentNeverReachesAutoAccept) {
  for (const int n : {10, 50, 200, 1000}) {
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(std::to_string(n) + " answers, seed " + std::to_string(seed));
      const ConfidenceCurve curve = fit_confidence_curve(answers(n, 0.5, 1.0, 0.6, seed));
      for (const auto& [raw, calibrated] : curve) EXPECT_LT(calibrated, review::AUTO_ACCEPT_THRESHOLD) << raw;
    }
  }
}

// A source whose sure answers are nearly always right and whose unsure ones
// are a coin toss: the curve rises with the confidence, its sure end passes
// the cutoff, and it never claims more than was measured.
TEST(ConfidenceCurve, RisesWithTheConfidenceAndStaysBelowWhatWasMeasured) {
  std::vector<ConfidenceSample> samples = answers(300, 0.5, 0.7, 0.5, 3);
  const auto sure = answers(300, 0.9, 1.0, 0.97, 4);
  samples.insert(samples.end(), sure.begin(), sure.end());
  const ConfidenceCurve curve = fit_confidence_curve(samples);
  ASSERT_FALSE(curve.empty());
  for (std::size_t i = 1; i < curve.size(); ++i) {
    EXPECT_LT(curve[i - 1].first, curve[i].first);
    EXPECT_LE(curve[i - 1].second, curve[i].second);
  }
  EXPECT_GE(curve_value(curve, 0.95), review::AUTO_ACCEPT_THRESHOLD);
  EXPECT_LT(curve_value(curve, 0.95), 0.97);
  EXPECT_LT(curve_value(curve, 0.6), 0.55);
  EXPECT_TRUE(fit_confidence_curve({}).empty());
}

TEST(ConfidenceCurve, LowerBoundOfAShare) {
  EXPECT_EQ(share_lower_bound(0, 0), 0.0);
  EXPECT_NEAR(share_lower_bound(0, 10), 0.0, 1e-12);
  // Wilson's bound at z = 1.2816 for 20 of 20: n / (n + z^2).
  EXPECT_NEAR(share_lower_bound(20, 20), 20.0 / (20.0 + kCurveBoundZ * kCurveBoundZ), 1e-12);
  EXPECT_LT(share_lower_bound(85, 100), 0.85);
  EXPECT_GT(share_lower_bound(85, 100), 0.79);
}

// Curves travel in the calibration file, turn a source's confidence into
// the share of right answers, and judge it at the gate's own cutoff.
TEST(ConfidenceCurve, InTheCalibrationRecord) {
  Calibration c = fit_calibration({{"geometric:screw", answers(200, 0.55, 0.95, 0.9, 5)}, {"ml:gnn", {}}});
  ASSERT_EQ(c.curves.size(), 1u);
  c.reliability["ml"] = 0.9;
  const Calibration back = Calibration::from_json(Json::parse(calibration_text(c)));
  ASSERT_EQ(back.curves.size(), 1u);
  const ConfidenceCurve& curve = back.curves.at("geometric:screw");
  EXPECT_NEAR(back.adjust("geometric:screw", 0.9), curve_value(curve, 0.9), 1e-12);
  EXPECT_EQ(back.gate_threshold_for("geometric:screw", 0.85), 0.85);
  EXPECT_NEAR(back.gate_threshold_for("ml:gnn", 0.85), 0.85 + 0.1 * GATE_MARGIN, 1e-12);
  EXPECT_EQ(back.adjust("geometric:fixed-default", 0.5), 0.5);
  EXPECT_EQ(curve_value({{0.6, 0.4}, {0.8, 0.9}}, 0.5), 0.4);
  EXPECT_EQ(curve_value({{0.6, 0.4}, {0.8, 0.9}}, 0.79), 0.4);
  EXPECT_EQ(curve_value({{0.6, 0.4}, {0.8, 0.9}}, 0.8), 0.9);
  // An empty record writes no curves member; a descending curve is refused.
  EXPECT_FALSE(Calibration{}.to_json().contains("curves"));
  EXPECT_THROW(Calibration::from_json(Json::parse(R"({"curves": {"x": [[0.9, 0.5], [0.5, 0.6]]}})")),
               std::invalid_argument);
  EXPECT_EQ(merge_calibration(Calibration{}, back).curves, back.curves);
}

// A source's answers of one family have a curve of their own, ahead of the
// source's own curve; the gate treats a source with any curve as calibrated.
TEST(ConfidenceCurve, PerFamilyOfAnswers) {
  Calibration c;
  c.curves[curve_key("geometric:screw", "prismatic")] = {{0.5, 0.2}};
  c.curves["geometric:screw"] = {{0.5, 0.9}};
  EXPECT_EQ(curve_key(" geometric:screw ", "rotary"), "geometric:screw|rotary");
  EXPECT_EQ(c.adjust("geometric:screw", 0.95, "prismatic"), 0.2);
  EXPECT_EQ(c.adjust("geometric:screw", 0.95, "rotary"), 0.9);
  EXPECT_EQ(c.adjust("geometric:screw", 0.95), 0.9);
  c.curves.erase("geometric:screw");
  // A family never measured for a measured source earns no trust.
  EXPECT_EQ(c.adjust("geometric:screw", 0.95, "fixed"), UNMEASURED_CONFIDENCE);
  EXPECT_EQ(c.adjust("geometric:screw", 0.4, "fixed"), 0.4);
  EXPECT_TRUE(c.has_curve("geometric:screw"));
  EXPECT_FALSE(c.has_curve("geometric"));
  EXPECT_EQ(c.gate_threshold_for("geometric:screw", 0.85), 0.85);
  EXPECT_EQ(answer_family(models::JointKind::CONTINUOUS), "rotary");
  EXPECT_EQ(answer_family(models::JointKind::SPHERICAL), "fixed");
  Joints joints = {models::JointPrediction{"a", "b", models::JointKind::PRISMATIC},
                   models::JointPrediction{"a", "c", models::JointKind::REVOLUTE}};
  for (auto& j : joints) {
    j.source = "geometric:screw";
    j.confidence = 0.95;
  }
  EXPECT_EQ(apply_calibration(joints, c), 2);
  EXPECT_EQ(joints[0].confidence, 0.2);
  EXPECT_EQ(joints[1].confidence, UNMEASURED_CONFIDENCE);
}

}  // namespace
}  // namespace vantorel::joints
