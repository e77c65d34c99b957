#pragma once
// The review document of a conversion as the conversion writes it: the gate
// judged under the joint stage's calibration, every link identified by its
// geometry signature, the document saved beside the package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/joints/gate_cutoffs.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

// The gate's view of a calibration record: its per-source and suggested
// cutoffs, under the cutoffs fitted end to end on what the converter writes
// (joints/gate_cutoffs.h), which decide every source and answer family they
// measured. Holds a pointer to the record (none: the flat threshold where
// the fitted cutoffs are silent), which must outlive it.
class CalibrationCutoffs final : public review::GateCalibration {
 public:
  explicit CalibrationCutoffs(const Calibration* calibration,
                              std::optional<joints::GateCutoffs> fitted = joints::shipped_gate_cutoffs())
      : calibration_(calibration), fitted_(std::move(fitted)) {}
  explicit CalibrationCutoffs(const Calibration& calibration) : CalibrationCutoffs(&calibration) {}
  double gate_threshold_for(std::string_view source, double base) const override;
  double gate_threshold_for_answer(std::string_view source, models::JointKind kind, double base) const override;
  double suggested_gate_threshold(double base) const override;

 private:
  const Calibration* calibration_;
  std::optional<joints::GateCutoffs> fitted_;
};

// The gate over `joints` as a conversion's report states it: the fitted
// cutoffs where they are shipped, else the flat threshold.
review::GateSummary gate_as_reported(const Joints& joints);

// Builds the review document (review::build_review, signatures by
// features::signature_key) with a row per merged body, and saves it at
// `path`. Throws the save's errors.
void write_review_document(const std::string& robot_name, const std::string& record_id,
                           const std::string& source_input, const Joints& joints,
                           const std::optional<Json>& sim_report, const std::optional<Calibration>& calibration,
                           const Parts& parts, const std::filesystem::path& path,
                           const joints::MergedBodies& merged = {});

}  // namespace vantorel::pipeline
