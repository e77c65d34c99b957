#include "vantorel/joints/calibration_evidence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "vantorel/joints/geometric_screw.h"

namespace vantorel::joints {
namespace {

// The contact screw's confidence, raw and as the shipped table calibrates
// it, never rises as the residual grows; the table is the package's own.
TEST(EvidenceCalibration, ConfidenceNeverRisesWithTheResidual) {
  const std::optional<Calibration> shipped = shipped_evidence_calibration();
  ASSERT_TRUE(shipped.has_value()) << "the package data holds no " << EVIDENCE_CALIBRATION_FILE;
  const ConfidenceCurve* curve = shipped->curve_for("geometric:screw", "rotary");
  ASSERT_NE(curve, nullptr);
  ASSERT_GE(curve->size(), 2u);  // more than one constant for every reading
  // The conversion calibrates by it: the curve laid over the shipped
  // calibration, which holds none of its own for the screw.
  const std::optional<Calibration> merged = shipped_calibration_with_evidence();
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged->curve_for("geometric:screw", "rotary"), *curve);
  const std::optional<Calibration> plain = shipped_calibration();
  EXPECT_TRUE(!plain || !plain->has_curve("geometric:screw"));

  double last_raw = 1.0;
  double last_calibrated = 1.0;
  for (const double residual : {0.0, 1e-8, 1e-6, 3e-6, 1e-5, 1e-4, 5e-4, 1e-3, 3e-3, 1e-2, 0.1, 1.0, 10.0}) {
    SCOPED_TRACE(residual);
    const double raw = residual_confidence(residual);
    const double calibrated = evidence_confidence(*merged, "geometric:screw", "rotary", raw);
    EXPECT_GE(raw, 0.65);
    EXPECT_LE(raw, 0.95);
    EXPECT_LE(raw, last_raw);
    EXPECT_LE(calibrated, last_calibrated);
    EXPECT_GE(calibrated, 0.0);
    last_raw = raw;
    last_calibrated = calibrated;
  }
  EXPECT_LT(residual_confidence(1e-3), residual_confidence(1e-5));  // the order is kept, not only bounded
  // A residual that is no number is the weakest reading, never the surest.
  EXPECT_EQ(residual_confidence(std::nan("")), residual_confidence(1.0));
  EXPECT_GT(evidence_confidence(*merged, "geometric:screw", "rotary", residual_confidence(0.0)),
            evidence_confidence(*merged, "geometric:screw", "rotary", residual_confidence(1.0)));
}

// Only a source whose confidence reads evidence is fitted and calibrated,
// per family, once enough answers are counted; its curve rises with the raw
// confidence as often as its answers prove right.
TEST(EvidenceCalibration, FitsEvidenceSourcesPerFamilyOnceCountedEnough) {
  std::vector<EvidenceSample> samples;
  for (int i = 0; i < 20; ++i) samples.push_back({"geometric:screw", "rotary", 0.9, true});
  for (int i = 0; i < 10; ++i) samples.push_back({"geometric:screw", "rotary", 0.7, i < 3});
  for (int i = 0; i < 3; ++i) samples.push_back({"geometric:screw", "prismatic", 0.9, false});
  for (int i = 0; i < 20; ++i) samples.push_back({"ml:tier1", "rotary", 0.9, false});
  const Calibration fit = fit_evidence_calibration(samples);
  ASSERT_EQ(fit.curves.size(), 1u);
  const ConfidenceCurve& curve = fit.curves.at("geometric:screw|rotary");
  ASSERT_EQ(curve.size(), 2u);
  EXPECT_LT(curve[0].second, 0.3);   // three of ten right
  EXPECT_GT(curve[1].second, 0.85);  // twenty of twenty, at its lower bound
  EXPECT_LT(curve[1].second, 1.0);

  struct Case {
    const char* source;
    const char* family;
    double raw;
    double calibrated;
  };
  const Case cases[] = {
      {"geometric:screw", "rotary", 0.95, curve[1].second},
      {"geometric:screw", "rotary", 0.75, curve[0].second},
      {"geometric:screw", "prismatic", 0.9, 0.9},       // no curve of its family: unchanged
      {"ml:tier1", "rotary", 0.9, 0.9},                 // reads no evidence
      {"corpus:prior(continuous|geometric:screw)", "rotary", 0.8, 0.8},  // renamed by a later step
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + "|" + c.family);
    EXPECT_DOUBLE_EQ(evidence_confidence(fit, c.source, c.family, c.raw), c.calibrated);
  }
  // The file form is a calibration record that reads back as written.
  const std::string text = calibration_text(fit);
  EXPECT_EQ(calibration_text(Calibration::from_json(Json::parse(text))), text);
}

}  // namespace
}  // namespace vantorel::joints
