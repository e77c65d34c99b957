#pragma once
// The correction log and its summary. Every applied human review that
// corrects a row appends one record to the log (dataset::log_corrections);
// one that corrects none leaves the log there without a record; a pull
// from the hosted service replaces or extends it. One record per line:
//   {"record_id", "robot_name", "source_input", "num_joints_changed",
//    "corrections": [{"parent", "child", "changes": {field: {"from", "to"}},
//                     "inferred_source" (only when known)}]}
// with the changed fields drawn from "kind", "axis", "limits", "actuated"
// and "parent"; a row a person removed is the weld to the root apply made of
// it, its "kind" and "parent" changed. Reading is lenient (the shared JSON Lines reader); the
// summary counts what people corrected: kind transitions, axes, limits and
// actuation intent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/joints/calibration.h"
#include "vantorel/util/json.h"

namespace vantorel::flywheel {

// "dataset/corrections.jsonl", relative to the working directory when used:
// the logger's and the calibration's default too.
inline const std::filesystem::path DEFAULT_CORRECTIONS = joints::DEFAULT_CORRECTIONS;

// What a reader of the log says when there is no file at `path` (nothing
// there, or no regular file): "correction log not found: <path> (apply
// appends its corrections to dataset/corrections.jsonl in the folder it
// writes the robot to)". None when the log is there.
std::optional<std::string> missing_log(const std::filesystem::path& path);

// The refusal of a command that reads the log at `path`, when it is not
// there: "error [input_not_found]: <missing_log>; name that folder
// (<folder_usage>) or the log (<log_usage>)", the usages saying how that
// command takes the output folder and the log itself. None when the log is
// there. Every reader of the log says its absence so, with status 2.
std::optional<std::string> missing_log_refusal(const std::filesystem::path& path, std::string_view folder_usage,
                                               std::string_view log_usage = "--corrections PATH");

// The fields of a correction entry's "changes" that the summary and the
// examples builder look up.
inline constexpr std::string_view TYPE_FIELD = "kind";
inline constexpr std::string_view AXIS_FIELD = "axis";
inline constexpr std::string_view LIMITS_FIELD = "limits";
inline constexpr std::string_view INTENT_FIELD = "actuated";

// Every line of the log that parses as JSON, in file order, whatever its
// type (see util::read_json_lines: a missing log or a folder is empty, blank
// and unparsable lines are skipped, NaN is kept). Throws std::runtime_error
// for a log that cannot be read or is not UTF-8.
std::vector<Json> load_correction_records(const std::filesystem::path& path = DEFAULT_CORRECTIONS);

// A kind change as the texts of its "from" and "to" ("None" when missing or
// null).
using Transition = std::pair<std::string, std::string>;

// Aggregate of what humans corrected across the correction log.
struct CorrectionSummary {
  std::int64_t num_records = 0;
  std::int64_t num_joints_changed = 0;  // entries with at least one change
  // In the order each pair was first counted.
  std::vector<std::pair<Transition, std::int64_t>> type_transitions;
  std::int64_t num_axis_corrected = 0;
  std::int64_t num_limits_filled = 0;
  std::int64_t num_intent_set = 0;

  // {"num_records", "num_joints_changed", "type_transitions": {"<from>-><to>":
  // count, ...} ordered by from text then to text (code points),
  // "num_axis_corrected", "num_limits_filled", "num_intent_set"}.
  Json to_dict() const;
  // "<records> correction record(s), <edits> joint edit(s); top type fixes
  // [<from>-><to>:<count>, ...]; axis <n>, limits <n>, intent <n>": the three
  // most frequent transitions (ties in first-seen order), "none" without any.
  std::string summary() const;

  bool operator==(const CorrectionSummary&) const = default;
};

// Counts the records as given, touching no file. Only the presence of a
// field in "changes" counts, never its values. Records that do not fit the
// format are counted as records and contribute nothing else: a record that
// is no object, a "corrections" that is no list, an entry that is no object
// and a "changes" that is no object add no joint edit; a kind change that is
// no object counts under ("None", "None"); a "from" or "to" that is neither
// text nor null is taken as Python's str() of it.
CorrectionSummary summarize_corrections(const std::vector<Json>& records);
// The records of the log at `path` (load_correction_records), counted.
CorrectionSummary summarize_corrections(const std::filesystem::path& path = DEFAULT_CORRECTIONS);

}  // namespace vantorel::flywheel

// The module at large (its place in the map, its rules and what it leans on):
//
// The correction flywheel (`vantorel::flywheel`): the correction log read through the shared JSON
// Lines reader and its `CorrectionSummary` (`corrections`); the examples builder
// `build_correction_examples`, each logged source loaded, normalised and derived again through
// `RederiveSeam` (real stages by default; vision-language assist and simulation off; a contract or
// SolidWorks package read by its declared door's loader, `pipeline::read_declared`), sources
// opened only inside the working directory or `VANTOREL_FLYWHEEL_SOURCES` (`examples`); the
// administrator login and the unattended flywheel's credentials (`login`: `load_auth`, the address
// taken from the password's source, `auth_file_exposed`); the export pull `fetch_corrections` over
// `util/http` and `store_corrections` (replaced through a temporary file, a local log holding
// lines the export lacks kept as `<out>.<time>.bak`) (`pull`); the retrain chain, the fixed order
// of corpus build and trainers over the tools' entry points it is handed (`retrain_chain`:
// `run_chain` on a `ChainOptions`); the staged retrain, the due rule (`retrain_due`), a frozen
// validation set laid out with `benchmark::mirror_folder` (`benchmark/crossfit.h`), staging, the
// `ml` scorers and per-kind promotion (`staged_retrain`: `run_retrain`); the unattended loop of
// login, pull and retrain hand-over (`auto_flywheel`: `run_auto_flywheel`). The chain and the
// tools' entry points live in the command line, so they come in through seams the cli fills
// (`cli::default_retrain_seams()`); a run that finds one of them empty fails with an error.
// Commands `cli::flywheel_main` (`vantorel-flywheel`), `cli::pull_flywheel_main`
// (`vantorel-pull-flywheel`), `cli::retrain_main` (`vantorel-retrain`), `cli::retrain_report`
// (`retrain`) and `cli::auto_flywheel_main` (`vantorel-auto-flywheel`); may use every module up to
// `pipeline`.
//
// Its place in the module order: the correction log's summary, its training rows re-derived
// through the pipeline's joint stage, the export pull, and the retrain they feed, which leans on
// `ml` (the due rule, the scorers) and `benchmark` (the corpus folds).
