#include "vantorel/pipeline/review_stage.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/features/patterns.h"
#include "vantorel/review/document.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

// The conversion's review stage as the default stages bind it: the gate
// judged under the calibration handed in, links keyed by their real
// geometry signature, the document saved where it is asked to be.
TEST(ReviewStage, CalibrationAndSignaturesReachTheSavedDocument) {
  Parts parts = {test_support::make_part("base", test_support::box_mesh()),
                 test_support::make_part("arm", test_support::box_mesh(models::Vec3(0.2, 0.1, 0.5)))};
  parts[1].mesh.merged_from = {"arm_b", "arm_a"};
  JointPrediction hinge{"base", "arm", JointKind::REVOLUTE};
  hinge.axis = models::Vec3::UnitZ();
  hinge.confidence = 0.9;
  hinge.source = "weak:contact";
  Calibration calibration;
  calibration.reliability["weak"] = 0.5;  // cutoff min(0.99, 0.85 + 0.5 * 0.4)

  // The record's cutoffs alone, without the shipped fitted ones.
  const test_support::TempDir tmp;
  test_support::ScopedEnv no_fitted("VANTOREL_DATA_DIR", tmp.path().string());
  const fs::path calibrated = tmp.path() / "a/arm.review.json";
  write_review_document("arm", "rec-1", "in/arm.glb", {hinge}, std::nullopt, calibration, parts, calibrated);
  const review::ReviewDocument doc = review::load(calibrated);
  EXPECT_EQ(doc.record_id, "rec-1");
  EXPECT_EQ(doc.source_input, "in/arm.glb");
  EXPECT_EQ(doc.gate_summary["threshold"], 0.99);
  EXPECT_EQ(doc.gate_summary["decisions"][0]["status"], "review");
  ASSERT_EQ(doc.joints.size(), 1u);
  EXPECT_EQ(doc.joints[0].parent_sig, features::signature_key(parts[0]));
  EXPECT_EQ(doc.joints[0].child_sig, features::signature_key(parts[1]));
  EXPECT_NE(doc.joints[0].parent_sig, doc.joints[0].child_sig);
  EXPECT_EQ(doc.joints[0].child_parts, (std::vector<std::string>{"arm", "arm_a", "arm_b"}));

  const fs::path plain = tmp.path() / "b/arm.review.json";
  write_review_document("arm", "rec-1", "in/arm.glb", {hinge}, std::nullopt, std::nullopt, parts, plain);
  const review::ReviewDocument flat = review::load(plain);
  EXPECT_EQ(flat.gate_summary["threshold"], 0.85);
  EXPECT_EQ(flat.gate_summary["decisions"][0]["status"], "auto");
}

}  // namespace
}  // namespace vantorel::pipeline
