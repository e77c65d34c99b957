#include "vantorel/pipeline/shared_tail.h"

#include <exception>
#include <fstream>
#include <sstream>

#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/review_stage.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/util/paths.h"

namespace vantorel::pipeline {

std::filesystem::path review_path_for(const std::filesystem::path& out_dir, const std::string& robot_name) {
  return util::contained_path(out_dir, robot_name + ".review.json");
}

std::optional<Calibration> review_calibration(const PipelineOptions& options, const Stages& stages,
                                              const std::optional<std::filesystem::path>& out_dir) {
  if (!options.calibrate_confidence) return std::nullopt;
  const Calibration prior = require_stage(stages.prior_calibration, "the calibration prior")();
  // The same calibrations the joint stage applied, so confidences and the
  // gate's cutoffs never come from two different ones: a source with a
  // shipped curve is judged at the gate's own cutoff.
  const Calibration shipped = joints::merge_calibration(prior, joints::shipped_calibration_with_evidence());
  return joints::lay_stored_calibration(
      shipped, joints::load_calibration(calibration_file(options, out_dir).value_or(joints::DEFAULT_CALIBRATION)));
}

void collect_uploads(const std::filesystem::path& source_input, const std::string& robot_name, const Parts& parts,
                     const Joints& joints, const std::filesystem::path& out_dir, const Stages& stages) {
  try {
    require_stage(stages.record_upload, "the upload corpus")(source_input.string(), robot_name, parts, joints,
                                                             out_dir / UPLOAD_CORPUS);
  } catch (const std::exception&) {
    // The corpus is a by-product: losing one conversion's rows must never
    // cost the user the conversion.
  }
}

namespace {

// The review's calibration, none where the stages have no prior to lay it on.
std::optional<Calibration> gate_calibration(const PipelineOptions& options, const Stages& stages,
                                            const std::filesystem::path& out_dir) {
  return stages.prior_calibration ? review_calibration(options, stages, out_dir) : std::nullopt;
}

// The gate over the result's joints, judged under `calibration` and `context`.
void judge_gate(models::ConversionResult& result, const std::optional<Calibration>& calibration,
                const review::GateContext& context) {
  try {
    const review::GateSummary gate = conversion_gate(result.joints, result.sim_report, calibration, context);
    if (auto line = uncalibrated_evidence_line(gate)) result.validation_warnings.push_back(std::move(*line));
    result.gate = gate.to_dict();
  } catch (const std::exception&) {
    // A physics report the gate cannot read: the reports judge the joints
    // without it, as they did before the conversion judged them.
  }
}

}  // namespace

void judge_result_gate(const Parts& parts, models::ConversionResult& result, const PipelineOptions& options,
                       const Stages& stages, const std::filesystem::path& out_dir) {
  judge_gate(result, gate_calibration(options, stages, out_dir), gate_context(parts, result.joints, result.vlm_report));
}

void run_shared_tail(const TailRecord& record, const Parts& parts, const Joints& joints,
                     models::ConversionResult& result, const PipelineOptions& options,
                     const std::filesystem::path& work, const std::filesystem::path& out_dir, const Stages& stages,
                     const std::function<void(const char* step)>& enter) {
  const auto calibration = gate_calibration(options, stages, out_dir);
  const review::GateContext context = gate_context(parts, result.joints, result.vlm_report);
  judge_gate(result, calibration, context);
  // The dataset log and the review document are records about the package,
  // written after it (into the staging folder, like the package).
  if (options.log_dataset) {
    enter("dataset log");
    require_stage(stages.log_conversion, "the dataset log")(record.record_id, parts, joints, result,
                                                           work / CONVERSIONS_LOG);
  }
  if (options.write_review) {
    enter("review document");
    const auto& write_review = require_stage(stages.write_review, "the review document");
    // The review holds the joints as derived; the gate judges them as it
    // judged the result's.
    const review::GateContext own = &joints == &result.joints || joints == result.joints
                                        ? context
                                        : gate_context(parts, joints, result.vlm_report);
    // The source recorded absolute: `apply` then works from any folder.
    write_review(record.robot_name, record.record_id, recorded_source(record.source_input), joints, result.sim_report,
                 stages.prior_calibration ? calibration : review_calibration(options, stages, out_dir), own, parts,
                 review_path_for(work, record.robot_name),
                 record.merged);
  }
  // The shared upload corpus hears only of conversions that land (its
  // lines are staged like the dataset log), and only while logging is on.
  if (options.collect_uploads && options.log_dataset) {
    collect_uploads(record.upload_source, record.robot_name, parts, joints, work, stages);
  }
  // Last, so that it names every file and folder the run wrote.
  enter("run record");
  std::vector<WrittenOutput> written = outputs_written(result, work);
  PipelineOptions recorded = as_written(record.asked.value_or(options), written);
  write_run_record({.robot_name = record.robot_name,
                    .options = std::move(recorded),
                    .written = std::move(written),
                    .cut_apart = cut_apart_of(result)},
                   work);
}

}  // namespace vantorel::pipeline
