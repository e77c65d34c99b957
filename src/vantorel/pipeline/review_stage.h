#pragma once
// The review document of a conversion as the conversion writes it: the gate
// judged under the joint stage's calibration, every link identified by its
// geometry signature, the document saved beside the package. The one gate a
// conversion states: the console, its report file and its review document
// name the same cutoffs and reasons.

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

// The gate's view of a calibration record: its per-source cutoffs, under the
// cutoffs fitted end to end on what the converter writes
// (joints/gate_cutoffs.h), which decide every source and answer family they
// measured, the second opinion's among them. Holds a pointer to the record
// (none: the flat threshold where the fitted cutoffs are silent), which must
// outlive it.
class CalibrationCutoffs final : public review::GateCalibration {
 public:
  explicit CalibrationCutoffs(const Calibration* calibration,
                              std::optional<joints::GateCutoffs> fitted = joints::shipped_gate_cutoffs())
      : calibration_(calibration), fitted_(std::move(fitted)) {}
  explicit CalibrationCutoffs(const Calibration& calibration) : CalibrationCutoffs(&calibration) {}
  double gate_threshold_for(std::string_view source, double base) const override;
  double gate_threshold_for_answer(std::string_view source, models::JointKind kind, double base) const override;
  double second_opinion_threshold(models::JointKind kind, double base) const override;
  std::optional<double> target() const override;
  std::optional<std::string> never_reason(std::string_view source, models::JointKind kind) const override;

 private:
  // Whether the answer's own fitted cutoff was fitted on confidences its
  // evidence curve calibrated while the record holds no such curve: its
  // confidence is raw, on another scale than the cutoff.
  bool uncalibrated_evidence(std::string_view source, models::JointKind kind) const;

  const Calibration* calibration_;
  std::optional<joints::GateCutoffs> fitted_;
};

// The reason of an answer whose source reads its evidence, held back
// because its confidence never went through the evidence calibration its
// cutoff was fitted behind: "<source> <kind> confidence not calibrated
// (<file> missing or unreadable): a person decides", or with
// `calibration_off` (the conversion calibrated nothing, no record was
// handed to the gate) "... (calibration off): a person decides".
std::string uncalibrated_evidence_reason(std::string_view source, std::string_view kind,
                                         bool calibration_off = false);

// The one line a conversion's notes carry when its gate held answers back
// for want of the evidence calibration, naming the file it looked for (or
// saying calibration is off, where it was); nullopt when it held none back
// so.
std::optional<std::string> uncalibrated_evidence_line(const review::GateSummary& gate);

// What a conversion knows of its joints beyond them: the fixed accessories
// among their children (joints::fixed_accessories on `parts`), and the
// children whose joint the second opinion settled (its report's opinions)
// while they still have the kind it settled on.
review::GateContext gate_context(const Parts& parts, const Joints& joints, const std::optional<Json>& vlm_report);

// The gate as a conversion judges it: the calibration's cutoffs under the
// fitted ones, the physics screen's failures and the context.
review::GateSummary conversion_gate(const Joints& joints, const std::optional<Json>& sim_report,
                                    const std::optional<Calibration>& calibration, const review::GateContext& context);

// The gate a conversion's report states: the one the conversion judged
// (result.gate) when it carries one, else its joints under the fitted
// cutoffs and its physics screen.
review::GateSummary gate_as_reported(const models::ConversionResult& result);

// Builds the review document (review::build_review, signatures by
// features::signature_key, the gate judged by conversion_gate) with a row
// per merged body, and saves it at `path`. Throws the save's errors.
void write_review_document(const std::string& robot_name, const std::string& record_id,
                           const std::string& source_input, const Joints& joints,
                           const std::optional<Json>& sim_report, const std::optional<Calibration>& calibration,
                           const review::GateContext& context, const Parts& parts, const std::filesystem::path& path,
                           const joints::MergedBodies& merged = {});

}  // namespace vantorel::pipeline
