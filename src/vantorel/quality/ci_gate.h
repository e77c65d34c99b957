#pragma once
// The release gate: three gates, always all three and in this order, each
// deterministic and off the network.
//
// 1. Accuracy: the synthetic STEP cases and the validation set's edge-mode
//    cases (when the manifest names a file) scored together; the overall
//    structure recall and type accuracy must not fall below their minimums,
//    nor corrections per robot rise above its ceiling (equal passes).
// 2. Export round trip: the two fixtures (relative to the working folder)
//    converted with every simulator export and re-read against the URDF.
// 3. Real-file regression: the golden regression suite, checking only.
//
// Artefacts in the output folder (JSON with two-space indentation, ASCII,
// no final line feed): scorecard.json and scorecard.md (when cases were
// scored), roundtrip/ and roundtrip.json (one report per verified fixture,
// with "fixture" last), regression/ and regression.json, and ci_gate.json
// ({"passed", "accuracy_passed", "roundtrip_passed", "regression_passed",
// "thresholds", "accuracy_failures", "roundtrip_failures",
// "regression_failures"}). A failing gate never stops the next; an error
// outside the per-fixture and manifest guards ends the run before
// ci_gate.json is written.

#include <array>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/quality/regression.h"
#include "vantorel/quality/validation_set.h"
#include "vantorel/validate/roundtrip.h"

namespace vantorel::quality {

// Minimum acceptable aggregate accuracy and the corrections ceiling.
struct Thresholds {
  double min_structure_recall = 0.9;
  double min_type_accuracy = 0.8;
  double max_corrections_per_robot = 2.0;

  Json to_json() const;
};

inline constexpr std::array<const char*, 2> ROUNDTRIP_FIXTURES = {"tests/fixtures/arm_assembly.glb",
                                                                   "tests/fixtures/pin_joint.step"};

// One gate's verdict, its report and its failure lines.
struct GateOutcome {
  bool passed;
  Json report;
  std::vector<std::string> failures;
};

struct CiGateServices {
  std::function<std::vector<benchmark::ScorecardCase>(std::ostream& err)> step_cases;
  std::function<std::vector<benchmark::ScorecardCase>(const std::filesystem::path& manifest, std::ostream& err)>
      validation_cases;
  ScoreCases score;
  ConvertFn convert;
  std::function<validate::RoundTripReport(const models::ConversionResult&, const std::filesystem::path&)> verify;
  // The regression suite's report for a work root.
  std::function<Json(const std::filesystem::path& work_root)> regression;
  std::ostream* out = nullptr;  // standard output when null
  std::ostream* err = nullptr;  // standard error when null
};
// The real neighbours: benchmark's synthetic STEP cases, the validation
// set's loader, the scorecard, pipeline::convert, validate::verify_result
// and run_regression (checking, the build's repository root).
CiGateServices default_ci_gate_services();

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
