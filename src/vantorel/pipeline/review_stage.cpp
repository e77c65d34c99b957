/*
 * Judges which inferred joints may be accepted without a person and writes that judgement into the
 * saved review document. The gate asks CalibrationCutoffs for a threshold per answer: a fitted
 * cutoff decides first, and the calibration record or the flat base only where the fit is silent.
 * gate_context supplies what the cutoffs cannot know, so it has to run before the gate is judged.
 * An answer held back for want of calibration travels as reason text, which
 * uncalibrated_evidence_line later finds again by its marker.
 */
#include "vantorel/pipeline/review_stage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vantorel/features/patterns.h"
#include "vantorel/joints/calibration.h"
#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/joints/fixed_accessories.h"
#include "vantorel/review/generate.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/vlm/reconcile.h"

namespace vantorel::pipeline {

double CalibrationCutoffs::gate_threshold_for(std::string_view source, double base) const {
  return calibration_ ? calibration_->gate_threshold_for(source, base) : base;
}

bool CalibrationCutoffs::uncalibrated_evidence(std::string_view source, models::JointKind kind) const {
  // False means only that this rule does not apply: without fitted cutoffs there is no calibrated
  // scale for a raw confidence to miss.
  if (!fitted_ || !joints::reads_evidence(source)) return false;
  const std::string key = joints::curve_key(source, joints::answer_family(kind));
  // A finite cutoff of its own needs as many answers as a curve does, so the
  // fit calibrated them; a key never accepted, or a source judged by its
  // family's cutoff over raw confidences, is on no other scale.
  const auto own = fitted_->cutoffs.find(key);
  if (own == fitted_->cutoffs.end() || !own->second) return false;
  // The curve has to match source and family together: a record holding only
  // "geometric:screw|prismatic" still leaves a revolute screw answer uncalibrated.
  return !calibration_ || !calibration_->curves.contains(key);
}

double CalibrationCutoffs::gate_threshold_for_answer(std::string_view source, models::JointKind kind,
                                                     double base) const {
  // Has to come before the fitted lookup, which would hand back the finite cutoff, say 0.9, and
  // let a raw 0.95 pass it. No finite confidence reaches infinity.
  if (uncalibrated_evidence(source, kind)) return std::numeric_limits<double>::infinity();
  if (fitted_) {
    // An empty result falls through to the record; a key the fit never accepts comes back as
    // infinity, which is a result and stops here.
    if (const auto cutoff = fitted_->cutoff_for(source, joints::answer_family(kind))) return *cutoff;
  }
  return gate_threshold_for(source, base);
}

// Tests the uncalibrated case first, as gate_threshold_for_answer does, so the reason explains the
// cutoff that was applied. Empty means there is no special reason to give.
std::optional<std::string> CalibrationCutoffs::never_reason(std::string_view source, models::JointKind kind) const {
  // No record at all is a conversion that calibrated nothing (calibration
  // off); a record without the curve is one that could not read the file.
  if (uncalibrated_evidence(source, kind)) {
    return uncalibrated_evidence_reason(source, models::to_string(kind), calibration_ == nullptr);
  }
  // A source the fit never met is held to its family's cutoff over every
  // source, the strictest of those it met: never, because one of them never
  // reached the target, which says nothing of this source's own answers.
  if (!fitted_) return std::nullopt;
  const std::string_view family = joints::answer_family(kind);
  // Tests for the key, not its value: a source measured and never accepted has an entry without a
  // cutoff, and must not be described as never measured.
  if (fitted_->cutoffs.contains(joints::curve_key(source, family))) return std::nullopt;
  const std::optional<double> cutoff = fitted_->cutoff_for(source, family);
  // A finite family cutoff needs no excuse: "geometric:screw+snap" revolute is simply judged at a
  // "*|rotary" cutoff of 0.92.
  if (!cutoff || std::isfinite(*cutoff)) return std::nullopt;
  return std::string(source) + " " + std::string(models::to_string(kind)) +
         " joints never measured on the corpus: held as its least trusted " + std::string(family) +
         " source, never accepted alone: a person decides";
}

// The calibration record plays no part here; where the fit has no cutoff for the second opinion,
// the caller's base stands.
double CalibrationCutoffs::second_opinion_threshold(models::JointKind kind, double base) const {
  if (fitted_) {
    if (const auto cutoff = fitted_->second_opinion_cutoff(joints::answer_family(kind))) return *cutoff;
  }
  return base;
}

std::optional<double> CalibrationCutoffs::target() const {
  return fitted_ ? std::optional<double>(fitted_->target) : std::nullopt;
}

namespace {
// Shared by the writer and the reader of the reason, which recognises this case by these exact
// words.
constexpr std::string_view kCalibrationOff = "calibration off";
}  // namespace

std::string uncalibrated_evidence_reason(std::string_view source, std::string_view kind, bool calibration_off) {
  const std::string why = calibration_off ? std::string(kCalibrationOff)
                                          : std::string(joints::EVIDENCE_CALIBRATION_FILE) + " missing or unreadable";
  // The cause must directly follow the marker, because uncalibrated_evidence_line looks for it at
  // that position.
  return std::string(source) + " " + std::string(kind) + std::string(review::UNCALIBRATED_WHO) + why +
         "): a person decides";
}

std::optional<std::string> uncalibrated_evidence_line(const review::GateSummary& gate) {
  std::vector<std::string> held;
  bool off = false;
  for (const review::JointGate& d : gate.decisions) {
    for (const std::string& reason : d.reasons) {
      const std::size_t at = reason.find(review::UNCALIBRATED_WHO);
      if (at == std::string::npos) continue;
      // Stays true once set. Decisions judged through one CalibrationCutoffs share its record, so
      // they agree on the cause.
      off = off || std::string_view(reason).substr(at + review::UNCALIBRATED_WHO.size()).starts_with(kCalibrationOff);
      // Each name is listed once, in order of first appearance, however many joints were held back
      // under it.
      if (std::find(held.begin(), held.end(), d.cutoff_of) == held.end()) held.push_back(d.cutoff_of);
    }
  }
  if (held.empty()) return std::nullopt;
  std::string names;
  for (const std::string& name : held) names += (names.empty() ? "" : ", ") + name;
  const std::string why = off ? "confidence calibration is off"
                              : "no evidence calibration read from " +
                                    util::package_data_path(joints::EVIDENCE_CALIBRATION_FILE).string() +
                                    " (missing or unreadable)";
  return "[WARNING] gate: " + why + ": " + names +
         " answers, whose cutoffs hold calibrated confidences, are not accepted alone";
}

review::GateContext gate_context(const Parts& parts, const Joints& joints, const std::optional<Json>& vlm_report) {
  review::GateContext context{.accessories = joints::fixed_accessories(parts, joints)};
  if (!vlm_report) return context;
  const auto settled = vlm::settled_children(*vlm_report);
  for (const auto& joint : joints) {
    const auto it = settled.find(joint.child);
    // Compares with the kind the joint has now: an opinion settled on prismatic gives no credit to
    // a joint since made revolute, which falls back to its own source's cutoff.
    if (it != settled.end() && it->second == models::to_string(joint.kind)) context.second_opinion.insert(joint.child);
  }
  return context;
}

review::GateSummary conversion_gate(const Joints& joints, const std::optional<Json>& sim_report,
                                    const std::optional<Calibration>& calibration,
                                    const review::GateContext& context) {
  // A null pointer says calibration was off, while an empty record says its files gave nothing;
  // the two lead to different reasons.
  const CalibrationCutoffs cutoffs(calibration ? &*calibration : nullptr);
  return review::gate_joints(joints, review::AUTO_ACCEPT_THRESHOLD, sim_report, &cutoffs, &context);
}

review::GateSummary gate_as_reported(const models::ConversionResult& result) {
  // A stored gate is restored rather than judged again, so the report repeats the decisions
  // already made.
  if (result.gate && result.gate->is_object()) return review::GateSummary::from_dict(*result.gate);
  // The joints as the joint stage calibrates them by default.
  // A record even when no file was read: the gate then says the files were
  // missing, not that calibration was off.
  const Calibration shipped = joints::shipped_calibration_with_evidence().value_or(Calibration{});
  // The cutoffs keep a pointer to the record, so it must be a named local that lives until the
  // gate is judged.
  const CalibrationCutoffs cutoffs(&shipped);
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
  // Rows are added after the joints are judged and before the save, so they reach the file without
  // affecting a decision.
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
