#pragma once
// The review document of a conversion as the conversion writes it: the gate
// judged under the joint stage's calibration, every link identified by its
// geometry signature, the document saved beside the package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantorel/pipeline/stages.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/json.h"

namespace vantorel::pipeline {

// The gate's view of a calibration record: its per-source and suggested
// cutoffs. Holds a reference; the record must outlive it.
class CalibrationCutoffs final : public review::GateCalibration {
 public:
  explicit CalibrationCutoffs(const Calibration& calibration) : calibration_(calibration) {}
  double gate_threshold_for(std::string_view source, double base) const override;
  double suggested_gate_threshold(double base) const override;

 private:
  const Calibration& calibration_;
};

// Builds the review document (review::build_review, signatures by
// features::signature_key) and saves it at `path`. Throws the save's errors.
void write_review_document(const std::string& robot_name, const std::string& record_id,
                           const std::string& source_input, const Joints& joints,
                           const std::optional<Json>& sim_report, const std::optional<Calibration>& calibration,
                           const Parts& parts, const std::filesystem::path& path);

}  // namespace vantorel::pipeline
