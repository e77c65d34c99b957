#pragma once
// The benchmark runner: chooses robots from the catalogue (by tag, count or
// name), loads each as a sample, runs joint inference on its parts alone,
// scores the predictions, prints one line per robot and the pooled report,
// and on request writes the JSON report. The `vantorel-benchmark` executable
// reaches it through the command line's `cli::benchmark_main`.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/benchmark/catalogue.h"
#include "vantorel/benchmark/in_sample.h"
#include "vantorel/benchmark/metrics.h"

namespace vantorel::benchmark {

// The neighbours the runner calls: the catalogue and joint inference (the
// project's infer_joints on the parts alone by default; whether learned
// models take part is VANTOREL_USE_ML's business). Output goes to `out`
// (report lines) and `err` (SKIP lines, argument errors).
struct RunnerServices {
  Catalogue catalogue;
  std::function<std::vector<models::JointPrediction>(std::vector<models::AssemblyPart>& parts)> infer_joints;
  std::ostream* out;
  std::ostream* err;
  // Told of every scored robot with its sample and predictions, after it is
  // added to the aggregate; empty by default.
  std::function<void(const RobotSample& sample, const std::vector<models::JointPrediction>& predictions,
                     const RobotScore& score)>
      on_scored = {};
  // Told of every robot left out with why (it could not be loaded as a
  // sample, or inference failed), as its SKIP line says; empty by default.
  std::function<void(const std::string& name, const std::string& reason)> on_skipped = {};
  // Whether a robot is one the serving learned models were trained on; such
  // robots are marked "(in sample)". Empty: none is.
  InSampleTest in_sample = {};
  // One part per link, or per body: then the predictions are scored by link
  // (predictions_by_link).
  SceneMode mode = SceneMode::kLinks;
};
RunnerServices default_runner_services();

// What one run asks for, as the command line gives it: list the permissive
// robots, or run the named robots, or the first `limit` matching robots (all
// of them with `all`; a negative limit drops that many from the end).
struct RunRequest {
  bool list = false;
  std::optional<std::vector<std::string>> robots;
  std::optional<std::vector<std::string>> tags;
  long limit = 8;
  bool all = false;
  std::optional<std::string> json;
};

// Lists or runs as `request` says. Returns 0, or 1 when robots were asked
// for and every one was skipped; failures outside loading and inference
// (listing, writing the report) are thrown to the caller. The
// command line (`cli::benchmark_main`) is the front end.
int run_request(const RunRequest& request, const RunnerServices& services = default_runner_services());

// Runs, scores and reports the (name, licence) pairs in order; writes the
// JSON report to `json_out` when given. Returns 0, or 1 (after the report,
// with "no robot was scored: all N skipped" on `err`) when there were pairs
// and none was scored.
int run(const std::vector<std::pair<std::string, std::string>>& names, const std::optional<std::string>& json_out,
        const RunnerServices& services);

// One robot's record in the JSON report, "in_sample" last.
Json per_robot_record(const RobotScore& score, bool in_sample = false);

// Writes `text` to the file `path` (its parent directories created, an
// existing file replaced); throws std::runtime_error when it cannot.
void write_report(const std::string& path, const std::string& text);

// A value as the console shows it: text as is, integers in decimal, reals
// as Python's repr, null as None.
std::string plain_text(const Json& value);

// One markdown table row, "| a | b |", without its line break.
std::string markdown_row(const std::vector<std::string>& cells);

}  // namespace vantorel::benchmark

// The module at large (its place in the map, its rules and what it leans on):
//
// The joint-inference benchmark (`vantorel::benchmark`): rest-pose samples and ground-truth joints
// read through `corpus`, with primitive visuals tessellated (`primitives`) and meshes read through
// `mesh` with the Collada up axis left alone, mesh references contained in the description's
// folder (`samples`); the catalogue seam and its one local implementation over the folders of
// `VANTOREL_ROBOT_CATALOGUE` (`catalogue`); `score_robot` and `Aggregate` (`metrics`); which
// scored robots the serving learned models were trained on, from the `*.provenance.json` beside
// them, marked "(in sample)" by the runner and the scorecard (`in_sample`); the runner
// `run_request` (`run`; its command line `cli::benchmark_main` and the executable
// `vantorel-benchmark` in `src/apps/`); the synthetic pin and slider STEP assemblies `GRID`,
// `PRIS_GRID`, `pin_assembly`, `slider_assembly` and `build_step_cases` (`step_cases`: the kernel
// builds and writes them in the reader worker, request "step_assembly" of `step_cases_occt.cpp`;
// the target, an absolute path, is removed first (a directory there is refused) and a failed
// transfer or write is an error); the STEP B-Rep lift benchmark `step_bench_main` (`step_bench`,
// executable `vantorel-step-bench`, no options but -h/--help); the accuracy scorecard by input type
// `ScorecardCase`, `Bucket`, `Scorecard` (`to_dict`, `to_markdown`), `evaluate_cases`, the case
// sources `cases_from_robot_descriptions` and `synthetic_step_cases` and `run_scorecard`
// (`scorecard`; its neighbours, the confidence gate `review::gate_joints` included, behind
// `ScorecardServices`; a catalogue that cannot be listed gives no harvested cases and one line on
// the error stream; its command line `cli::scorecard_main`, executable `vantorel-scorecard`); the
// per-joint match records `match_joints` that `score_robot` counts (`metrics`); the rest-pose
// scene of a description with its joints collapsed onto the links that carry geometry and its GLB,
// one part per link or one part per body as a CAD export gives it (`SceneMode`; each mesh of each
// visual file and each primitive, `visual_bodies` in `samples`, named by the file's own names),
// or the same parts at any joint configuration, vertex for vertex (`robot_scene`:
// `build_robot_scene`, `PosableRobot`, `save_posed_glb`, `find_robot_urdfs` over the corpus walk
// with `robot_folder`, `save_scene_glb`), the end-to-end evaluation of the command-line converter
// against it (`convert_eval`: scenes turned upright, at random or Y-up, `orvanel-urdf convert` run
// in a process of its own, the written URDF read back, registered and scored in
// `convert_eval_score` (with a row per matched joint: the answer, its source and confidence),
// rendered in `convert_eval_report`, placed by `convert_eval_register`, per body scored by link:
// joints inside a true link counted apart; command `cli::convert_eval_main`, executable
// `vantorel-convert-eval`); the cross-fitted evaluation (`crossfit`: description folders and the
// groups that must share a fold, source repositories and maker families read from a shared
// folder's README (`crossfit_sources`), `assign_folds`, `fold_of_entry`, `robot_group`, `pooled_figures`
// over every true rotary and prismatic joint, `crossfit_markdown`; its steps `crossfit_steps`
// (`lay_out_folds`, `score_robots`, `pool_run`, `publish_run`: the serving figures beside the
// models and the confidence calibration fitted on the out-of-fold answers, `crossfit_calibration`),
// command `cli::crossfit_main`, executable `vantorel-crossfit`, driven by `scripts/crossfit-eval`
// and `make crossfit`; the guessed kinds and gate cutoffs fitted fold by fold on a convert-eval
// report, `gate_fit`, step `fit-gate`, driven by `scripts/gate-folds`); the export validation evaluation (`validate_eval/`, a module of its own
// above `pipeline`: `evaluate_exports`, command `cli::validate_eval_main`); the yardsticks
// every figure is read beside, the constant answer, the tree of nearest touches and the contact
// screw alone (`yardsticks`: `revolute_baseline_joints`, `nearest_touch_joints`,
// `screw_alone_joints`, configurations "revolute", "nearest" and "screw" of the cross-fitted
// evaluation, the first and last also rows of the scorecard); the tree's figures (true parent
// right, pair reversed, root right against `RobotSample::root_part`, a humanoid-like group); may use `review`, `mesh/reader_worker`,
// `ingest/step`, `util`, `xml`, `models`, `mesh`, `corpus`, `ml`, `joints`.
