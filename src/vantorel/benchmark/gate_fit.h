#pragma once
// The kinds guessed where the geometry cannot decide and the confidence
// gate's cutoffs, fitted on what the converter writes for the corpus robots
// (a `vantorel-convert-eval` report), cross-fitted by the folders of a fold
// plan (`vantorel-crossfit folds`): each fold is judged by what the other
// folds fitted, and the tables to ship are fitted on every fold. The step
// `vantorel-crossfit fit-gate` runs it; `scripts/gate-folds` drives it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vantorel/joints/calibration_evidence.h"
#include "vantorel/joints/gate_cutoffs.h"
#include "vantorel/joints/kind_guess.h"
#include "vantorel/util/json.h"

namespace vantorel::benchmark {

// What one fold contributes, read from a conversion report.
struct FoldRows {
  // Per guess situation key, the true families of the guessed joints: those
  // of the true joints they answer, and "fixed" for a guess written between
  // two bodies of one true link.
  std::map<std::string, joints::FamilyCounts> guesses;
  // The same per scene mode of the robot ("links", "bodies").
  std::map<std::string, std::map<std::string, joints::FamilyCounts>> mode_guesses;
  // Written joints the gate could accept alone: no guess, no reason but a
  // low confidence. Right means its kind (and axis) the true joint's, hung
  // the way the description hangs it; fixed inside one true link.
  std::vector<joints::GateSample> samples;
  std::vector<std::string> sample_modes;  // per sample, its scene's mode ("links", "bodies")
};

// One scored robot's rows added to `rows`.
void add_robot_rows(const Json& robot, FoldRows& rows);

// The rows of every scored robot of a convert-eval report by fold, the fold
// of a robot being that of its folder in the plan ("folds": lists of
// {"key": "<shared folder>/<folder>"}): both scenes of a robot, one part per
// link and per body, always share its fold. Robots of no fold are left out
// and named in `unplaced`. Throws std::invalid_argument for a document of
// another schema.
std::vector<FoldRows> rows_by_fold(const Json& report, const Json& plan, std::vector<std::string>* unplaced = nullptr);

// Every folder of the plan that gives the fit nothing in a mode of the
// report, and every robot left out: [{"folder", "mode", "reason"}] and
// [{"robot", "folder", "mode", "reason"}] under "folders" and "robots".
Json left_out_of_fit(const Json& report, const Json& plan);

struct GateFit {
  joints::KindGuesses guesses;    // fitted on every fold
  joints::Calibration evidence;   // the evidence calibration's curves, fitted on every fold
  joints::GateCutoffs cutoffs;    // fitted on every fold, on the confidences `evidence` gives
  Json figures = Json::object();  // out of fold: per fold's guesses, auto-accepted right
};

// Fits on every fold and judges each fold by the others' fit: the guessed
// kind per situation each fold would get, and the written joints each
// fold's held-out cutoffs accept alone (a source and family the other folds
// never showed is judged by `flat_cutoff`, as the calibration judges it)
// with how many are right, pooled, beside the share right among all
// eligible joints and the accepted share of the shipped fit in sample.
// A joint whose source reads evidence is judged at the confidence the other
// folds' evidence calibration gives its raw one: the report's conversions
// are made without the shipped evidence calibration, as scripts/gate-folds
// makes them.
GateFit fit_gate(const std::vector<FoldRows>& folds, double target = joints::GATE_TARGET, double flat_cutoff = 0.85);

// The shipped cutoffs judged on the check set's report (robots never
// fitted on): per mode and over all, the auto-accepted joints right and their
// share of the eligible ones, as fit_gate's figures give them out of fold.
Json judge_check_set(const GateFit& fit, const Json& check_report, double flat_cutoff = 0.85);

// The figures as a short markdown report.
std::string gate_fit_markdown(const GateFit& fit);

struct GateFitRequest {
  std::filesystem::path eval;   // the convert-eval report (JSON)
  std::filesystem::path folds;  // the fold plan (folds.json)
  std::filesystem::path out;    // folder for the tables, their provenance and the report
  std::filesystem::path check_eval = {};  // the check set's convert-eval report; empty: none
  std::string command = "scripts/gate-folds";  // how the report was made, recorded with the tables
  std::string commit = "";  // the converter's commit it was made with; empty when not known
  double target = joints::GATE_TARGET;
};

struct GateFitFiles {
  std::filesystem::path guesses;  // <out>/kind_guesses.json
  std::filesystem::path cutoffs;  // <out>/gate_cutoffs.json
  std::filesystem::path evidence;  // <out>/evidence_calibration.json
  std::filesystem::path report;   // <out>/gate_fit.md (and gate_fit.json beside it)
  std::string markdown;
};

// Reads both files, fits and writes the three tables, each with a
// "*.provenance.json" beside it (command, fold plan and its folders' source
// repositories, robots, every folder and robot left out and why, figures,
// the check set's figures when given), and the report. Throws
// std::runtime_error for a file that cannot be read.
GateFitFiles fit_gate_files(const GateFitRequest& request);

}  // namespace vantorel::benchmark
