#pragma once
// The four steps of a cross-fitted run, each the work between reading its
// record and printing its last line; scripts/crossfit-eval runs them through
// `cli::crossfit_main` (executable `vantorel-crossfit`) and trains the models
// between them. A run folder ties them together: the folds step writes
// folds.json and per fold i fold<i>/robots.txt and fold<i>/train/, the driver
// adds fold<i>/scores/<config>.json (the score step) and timings.tsv, the pool
// step reads them back into crossfit.json, crossfit.md and calibration.json,
// and publish copies a pooled run's figures and calibration where serving
// reads them. Failures (unreadable folders or files, a run folder missing a
// step's output, a score file of the wrong shape) are thrown: a step never
// reports a result it did not make.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/benchmark/samples.h"

namespace vantorel::benchmark {

// The folds of the shared folders' description folders and each fold's
// training root.
struct FoldsRequest {
  std::filesystem::path run_dir;
  int k = 5;
  std::uint64_t seed = 0;
  std::vector<std::filesystem::path> folders;  // shared robot folders, the first names the training roots
};

// Writes run_dir/folds.json and, per fold i, fold<i>/robots.txt (the fold's
// permissive catalogue robots, one a line) and fold<i>/train/<name of the
// first shared folder>/ (every other fold's description folders as real
// directories holding links to their files: the datasets root the fold's
// training tables are built from; a stale root is replaced whole). Each
// fold's line ("fold <i>: <n> description folders, <m> benchmark robots") goes
// to `out` as it is laid out; a permissive robot outside every fold is named
// on `err`. Returns the path of folds.json. Throws FoldCountError, before
// anything is written, for k below 2 or above the number of groups of
// folders kept together (robot_groups), which would leave a fold empty, and
// std::runtime_error naming the path, before anything is written too, for a
// description folder or catalogue file whose name is not UTF-8 text, which
// folds.json cannot record, or when no fold holds a robot to score (none of
// a permissive licence on record), saying why.
std::filesystem::path lay_out_folds(const FoldsRequest& request, std::ostream& out, std::ostream& err);

// One configuration's scoring of one fold's robots.
struct ScoreRequest {
  std::filesystem::path robots_file;  // catalogue names, one a line
  std::string config;                 // recorded in the file; "revolute" and "screw" answer on their own
  std::filesystem::path out;          // the score file
  std::optional<std::string> runner_json;  // also the runner's own report here
  std::vector<std::filesystem::path> folders;
  // One part per link, or per body (the predictions scored by link, those
  // between two bodies of one link kept apart); recorded in the file.
  SceneMode mode = SceneMode::kLinks;
};

// Runs the benchmark runner on the listed robots (its lines on `out` and
// `err`) with the configuration's inference, learned models as
// VANTOREL_USE_ML and VANTOREL_MODEL_DIR set them up, and writes the score
// file: each robot's per-joint matches and group, the inference time and
// joint count summed over the robots, and the process's peak memory. Returns
// the runner's status: 1 when robots were listed and none was scored (the
// score file, all of it skipped, is still written).
int score_robots(const ScoreRequest& request, std::ostream& out, std::ostream& err);

// Every folder of a run's plan (folds.json: each folder's "robots" and
// "not_permissive" as the folds step listed them) that gives the scores
// nothing in a mode of `score_docs` (score files of one configuration, each
// with its "mode", "robots" and "skipped"), and every robot left out:
// {"folders": [{"folder", "mode", "reason"}], "robots": [{"robot", "folder",
// "mode", "reason"}]}. A robot's reason is its SKIP reason, else "not scored".
Json crossfit_left_out(const Json& plan, const std::vector<Json>& score_docs);

// What the pool step wrote.
struct PooledRun {
  std::string markdown;  // the table, as written to crossfit.md
  std::filesystem::path markdown_file;
  std::filesystem::path json_file;
};

// Pools every fold's score files per configuration (a configuration missing
// some folds is left out whole, named on `err`; missing all of them, left out
// quietly) into run_dir/crossfit.json and crossfit.md, with each fold valued
// by the confidence calibration of the other folds, the calibration of all
// folds in run_dir/calibration.json, and the phases' times of timings.tsv
// beside each configuration's inference cost.
PooledRun pool_run(const std::filesystem::path& run_dir, std::ostream& err);

// Where a pooled run is published.
struct PublishRequest {
  std::filesystem::path run_dir;
  std::filesystem::path models;       // crossfit_figures.json goes here
  std::filesystem::path calibration;  // its provenance beside it (".provenance.json")
  std::string command = "make crossfit";  // how the run was made, recorded with the figures
};

// The files publish wrote, in the order its line names them.
struct PublishedFiles {
  std::filesystem::path figures;
  std::filesystem::path calibration;
  std::filesystem::path provenance;
};

// Writes the serving figures the model choice reads (per configuration:
// kind accuracy on matched joints, axis within 15 degrees over all true
// joints, structure recall) with where they came from, the run's calibration
// and its provenance (the command, the folds with each folder's source
// repositories and family, the scene modes scored, and every folder and
// robot left out of the rules-only scores with why). Throws when the run
// folder holds no pooled run.
PublishedFiles publish_run(const PublishRequest& request);

}  // namespace vantorel::benchmark
