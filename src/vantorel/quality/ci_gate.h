#pragma once
// The release gate: three gates, always all three and in this order, each
// deterministic and off the network.
//
// 1. Accuracy: the synthetic STEP cases and the validation set's edge-mode
//    cases (when the manifest names a file; a path that names none is
//    passed over with one line on standard error), each handed to the real
//    converter and the URDF it writes scored end to end
//    (written_scorecard.h). The pooled structure recall and type accuracy
//    must not fall below their minimums, nor corrections per robot rise
//    above its ceiling (equal passes); and neither figure below its trivial
//    yardstick on the same joints: structure recall never below the tree of
//    nearest touches, type accuracy never below every joint revolute plus
//    kTypeAccuracyMargin, whatever minimum is asked. A conversion that
//    fails fails the gate. What could not be scored (a scene whose input is
//    not here) is named, and the verdict says over what it passed.
// 2. Export round trip: the two fixtures (relative to the working folder)
//    converted with every simulator export and re-read against the URDF.
// 3. Real-file regression: the golden regression suite, checking only.
//
// Artefacts in the output folder (JSON with two-space indentation, ASCII,
// no final line feed): scorecard.json and scorecard.md (when cases were
// scored), written/ (the STEP inputs, each case's converter console, and
// the conversion of each that failed), roundtrip/ and
// roundtrip.json (one report per verified fixture, with "fixture" last),
// regression/ and regression.json, and ci_gate.json ({"passed",
// "accuracy_passed", "roundtrip_passed", "regression_passed", "thresholds",
// "accuracy_failures", "roundtrip_failures", "regression_failures",
// "skipped": {"accuracy", "regression"}: what each left unscored}). A failing
// gate never stops the next; an error outside the per-fixture and manifest
// guards ends the run before ci_gate.json is written.

#include <array>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/quality/regression.h"
#include "vantorel/quality/validation_set.h"
#include "vantorel/quality/written_scorecard.h"
#include "vantorel/validate/roundtrip.h"

namespace vantorel::quality {

// How far above every joint revolute the type accuracy must be, whatever
// minimum is asked: a floor the constant answer nearly reaches passes it.
inline constexpr double kTypeAccuracyMargin = 0.05;

// Minimum acceptable aggregate accuracy and the corrections ceiling.
struct Thresholds {
  double min_structure_recall = 0.9;
  double min_type_accuracy = 0.8;
  double max_corrections_per_robot = 2.0;

  Json to_json() const;
};

inline constexpr std::array<const char*, 2> ROUNDTRIP_FIXTURES = {"tests/fixtures/arm_assembly.glb",
                                                                   "tests/fixtures/pin_joint.step"};

// One gate's verdict, its report and its failure lines, and what it left
// unchecked (named in its verdict line).
struct GateOutcome {
  bool passed;
  Json report;
  std::vector<std::string> failures;
  std::vector<std::string> skipped = {};
};

// The synthetic STEP cases written into a folder, or why there are none.
struct StepInputs {
  std::vector<LabelledInput> inputs;
  std::vector<SkippedCase> skipped;
};

// Converts and scores labelled inputs end to end, each in a folder of its
// own under the work folder, with progress lines on the stream.
using ScoreWritten = std::function<ScoredCard(const std::vector<LabelledInput>& inputs,
                                              std::vector<SkippedCase> skipped,
                                              const std::filesystem::path& work, std::ostream& progress)>;

struct CiGateServices {
  std::function<StepInputs(const std::filesystem::path& dir, std::ostream& err)> step_cases;
  std::function<ValidationInputs(const std::filesystem::path& manifest, std::ostream& err)> validation_cases;
  ScoreWritten score;
  ConvertFn convert;
  std::function<validate::RoundTripReport(const models::ConversionResult&, const std::filesystem::path&)> verify;
  // The regression suite's report for a work root.
  std::function<Json(const std::filesystem::path& work_root)> regression;
  std::ostream* out = nullptr;  // standard output when null
  std::ostream* err = nullptr;  // standard error when null
};
// The real neighbours: benchmark's synthetic STEP cases, the validation
// set's loader, score_written with `converter` (the command-line converter,
// run as a child process), pipeline::convert, validate::verify_result and
// run_regression (checking, the build's repository root).
CiGateServices default_ci_gate_services(const std::filesystem::path& converter = benchmark::default_converter());

// The round-trip gate's conversion options: the four simulator exports on;
// ZIP, physics screen, dataset log, upload corpus and review document off.
pipeline::PipelineOptions roundtrip_options();

GateOutcome accuracy_gate(const std::filesystem::path& out_dir, const Thresholds& thresholds,
                          const std::optional<std::filesystem::path>& validation_manifest,
                          const CiGateServices& services);
GateOutcome roundtrip_gate(const std::filesystem::path& out_dir, const CiGateServices& services);
GateOutcome regression_gate(const std::filesystem::path& out_dir, const CiGateServices& services);

// Runs the three gates with their console sections, writes ci_gate.json and
// prints where the artefacts are and "[CI GATE PASSED]" or "[CI GATE
// FAILED]". Returns 0 when all three passed, else 1.
int run_ci_gate(const std::filesystem::path& out_dir, const Thresholds& thresholds,
                const std::optional<std::filesystem::path>& validation_manifest,
                const CiGateServices& services = default_ci_gate_services());

}  // namespace vantorel::quality
