#include "vantorel/pipeline/review_stage.h"

#include "vantorel/features/patterns.h"
#include "vantorel/review/generate.h"
#include "vantorel/util/pytext.h"

namespace vantorel::pipeline {

double CalibrationCutoffs::gate_threshold_for(std::string_view source, double base) const {
  return calibration_ ? calibration_->gate_threshold_for(source, base) : base;
}

double CalibrationCutoffs::gate_threshold_for_answer(std::string_view source, models::JointKind kind,
                                                     double base) const {
  if (fitted_) {
    if (const auto cutoff = fitted_->cutoff_for(source, joints::answer_family(kind))) return *cutoff;
  }
  return gate_threshold_for(source, base);
}

double CalibrationCutoffs::suggested_gate_threshold(double base) const {
  return calibration_ ? calibration_->suggested_gate_threshold(base) : base;
}

review::GateSummary gate_as_reported(const Joints& joints) {
  const CalibrationCutoffs cutoffs(nullptr);
  return review::gate_joints(joints, review::AUTO_ACCEPT_THRESHOLD, std::nullopt, &cutoffs);
}

void write_review_document(const std::string& robot_name, const std::string& record_id,
                           const std::string& source_input, const Joints& joints,
                           const std::optional<Json>& sim_report, const std::optional<Calibration>& calibration,
                           const Parts& parts, const std::filesystem::path& path,
                           const joints::MergedBodies& merged) {
  const CalibrationCutoffs cutoffs(calibration ? &*calibration : nullptr);
  review::ReviewDocument document = review::build_review(
      robot_name, record_id, source_input, joints, sim_report, &cutoffs, parts,
      [](const models::AssemblyPart& part) { return features::signature_key(part); });
  for (const joints::MergedBody& m : merged) {
    document.merged_bodies.push_back({.body = m.body,
                                      .link = m.link,
                                      .joined_to = m.joined_to,
                                      .reason = joints::merge_reason(m.source),
                                      .source = m.source,
                                      .confidence = util::py_round(m.confidence, 4)});
  }
  review::save(document, path);
}

}  // namespace vantorel::pipeline
