#include "vantorel/pipeline/review_stage.h"

#include "vantorel/features/patterns.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/joints/fixed_accessories.h"
#include "vantorel/review/generate.h"
#include "vantorel/util/pytext.h"
#include "vantorel/vlm/reconcile.h"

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

double CalibrationCutoffs::second_opinion_threshold(models::JointKind kind, double base) const {
  if (fitted_) {
    if (const auto cutoff = fitted_->second_opinion_cutoff(joints::answer_family(kind))) return *cutoff;
  }
  return base;
}

std::optional<double> CalibrationCutoffs::target() const {
  return fitted_ ? std::optional<double>(fitted_->target) : std::nullopt;
}

review::GateContext gate_context(const Parts& parts, const Joints& joints, const std::optional<Json>& vlm_report) {
  review::GateContext context{.accessories = joints::fixed_accessories(parts, joints)};
  if (!vlm_report) return context;
  const auto settled = vlm::settled_children(*vlm_report);
  for (const auto& joint : joints) {
    const auto it = settled.find(joint.child);
    if (it != settled.end() && it->second == models::to_string(joint.kind)) context.second_opinion.insert(joint.child);
  }
  return context;
}

review::GateSummary conversion_gate(const Joints& joints, const std::optional<Json>& sim_report,
                                    const std::optional<Calibration>& calibration,
                                    const review::GateContext& context) {
  const CalibrationCutoffs cutoffs(calibration ? &*calibration : nullptr);
  return review::gate_joints(joints, review::AUTO_ACCEPT_THRESHOLD, sim_report, &cutoffs, &context);
}

review::GateSummary gate_as_reported(const models::ConversionResult& result) {
  if (result.gate && result.gate->is_object()) return review::GateSummary::from_dict(*result.gate);
  const CalibrationCutoffs cutoffs(nullptr);
  return review::gate_joints(result.joints, review::AUTO_ACCEPT_THRESHOLD, result.sim_report, &cutoffs);
}

void write_review_document(const std::string& robot_name, const std::string& record_id,
                           const std::string& source_input, const Joints& joints,
                           const std::optional<Json>& sim_report, const std::optional<Calibration>& calibration,
                           const review::GateContext& context, const Parts& parts, const std::filesystem::path& path,
                           const joints::MergedBodies& merged) {
  const CalibrationCutoffs cutoffs(calibration ? &*calibration : nullptr);
  review::ReviewDocument document = review::build_review(
      robot_name, record_id, source_input, joints, sim_report, &cutoffs, parts,
      [](const models::AssemblyPart& part) { return features::signature_key(part); }, &context);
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
