#pragma once
// What every conversion front door runs after its finish: the dataset log
// line, the review document (where it lives, which calibration its confidence
// gate uses) and the offer of the conversion to the upload training corpus,
// as one function every door calls.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vantorel/pipeline/shared/options.h"
#include "vantorel/pipeline/stages.h"

namespace vantorel::pipeline {

// The upload corpus and the dataset log, relative to an output directory.
inline constexpr const char* UPLOAD_CORPUS = "dataset/upload_corpus.jsonl";
inline constexpr const char* CONVERSIONS_LOG = "dataset/conversions.jsonl";

// `<out_dir>/<robot_name>.review.json`, the name kept as it is (dots too).
// Touches no file. Throws std::invalid_argument for a name that would place
// the file outside `out_dir` (util::contained_path).
std::filesystem::path review_path_for(const std::filesystem::path& out_dir, const std::string& robot_name);

// The calibration for the review gate: nullopt when
// options.calibrate_confidence is off (no file is read); else the stages'
// built-in prior merged with the learned file (options.calibration_path when
// set and non-empty, else joints::DEFAULT_CALIBRATION under `out_dir` when
// given, as the joint stage reads it, else under the working directory), read
// again on every call through joints::load_calibration and merged by
// joints::merge_calibration.
std::optional<Calibration> review_calibration(const PipelineOptions& options, const Stages& stages = default_stages(),
                                              const std::optional<std::filesystem::path>& out_dir = std::nullopt);

// Offers the conversion's joints to the upload corpus `<out_dir>/dataset/
// upload_corpus.jsonl` through stages.record_upload. Never throws an ordinary
// error: every failure (a missing corpus writer included) is swallowed.
void collect_uploads(const std::filesystem::path& source_input, const std::string& robot_name, const Parts& parts,
                     const Joints& joints, const std::filesystem::path& out_dir,
                     const Stages& stages = default_stages());

// What the shared tail records of one finished conversion.
struct TailRecord {
  std::string robot_name = {};
  std::string record_id = {};
  std::string source_input = {};              // the review document's source input (path text, address)
  std::filesystem::path upload_source = {};  // how the upload corpus names the input (a file name)
  // The options the caller asked for, before the run adjusted them to the
  // input (resource degradation); none: those the tail is given.
  std::optional<PipelineOptions> asked = std::nullopt;
  // The bodies the joint stage merged into links, for the review document.
  joints::MergedBodies merged = {};
};

// The shared tail, after the finish, written into the conversion's staging
// folder `work` like the package: the dataset log line at
// `<work>/dataset/conversions.jsonl` (options.log_dataset), the review
// document at review_path_for(work, robot name) with the gate calibrated as
// for `out_dir` and the source recorded absolute (recorded_source;
// options.write_review), and the upload corpus
// (options.collect_uploads, and only while logging is on: --no-log writes no
// log of any kind), and last the run record (run_record.h: `record.asked`,
// else `options`, and every output found in `work`). `enter` hears the name
// of each step that can fail ("dataset log", "review document", "run
// record") before it runs. Errors of the log, the review and the record
// pass through; the upload corpus never fails. First of all it sets
// `result.gate`: the gate over the result's joints as the review document
// judges its own (the same calibration, physics screen and context), so
// that every report of the conversion states one decision; a gate that
// cannot be judged leaves it unset (judge_result_gate).
void run_shared_tail(const TailRecord& record, const Parts& parts, const Joints& joints,
                     models::ConversionResult& result, const PipelineOptions& options,
                     const std::filesystem::path& work, const std::filesystem::path& out_dir, const Stages& stages,
                     const std::function<void(const char* step)>& enter);

// Sets `result.gate` as a conversion judges its result's joints: the
// review's calibration for `out_dir` (where the stages hold a prior), the
// physics screen and what the parts say of each child (gate_context: the
// fixed accessories, the second opinion's joints), adding the line of
// answers held back for want of their calibration. A physics report the
// gate cannot read leaves the result ungated. A re-export of a review is
// judged so too: its report states the gate the conversion stated, not one
// without the parts' reasons.
void judge_result_gate(const Parts& parts, models::ConversionResult& result, const PipelineOptions& options,
                       const Stages& stages, const std::filesystem::path& out_dir);

}  // namespace vantorel::pipeline
