#pragma once
// The export validation evaluation: each robot description's rest pose is
// saved as a GLB scene and converted in this process with the rule-based
// stages, every simulator export and the round trip, so the report says per
// format whether the written file came back as the robot and why not; then
// the kinematic-hypothesis search runs on each conversion's parts and joints
// without and with its physics term (joints demoted, score, time, and for the
// physics term its evaluations with each one's time split into robot build
// and screen). It sits in a folder of its own because it drives
// `pipeline::convert` and `search/`, both above the rest of `benchmark`.
// Its command line is `cli::validate_eval_main` (`vantorel-validate-eval`),
// which picks the robots and the work folder.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::benchmark {

// One description to evaluate.
struct ValidateEvalRobot {
  std::filesystem::path urdf;
  std::filesystem::path mesh_root;  // the folder its mesh references resolve in
  std::string key;                  // "<folder>/<stem>": its row's name and its folder under the work folder
};

struct ValidateEvalRequest {
  std::vector<ValidateEvalRobot> robots;
  std::filesystem::path work;  // scenes and conversions, one folder per key
  int beam = 4;                // beam width of the search
  bool sim_search = true;      // also search with the physics term
  bool sim_repair = false;     // convert with the simulation repair on
};

// Evaluates the robots in order, one row each (JSON: "robot", and either
// "error" or the conversion's "convert_seconds", "links", "joints",
// "roundtrip", "sim_report", "sim_repair", the simulation and round-trip
// "warnings", "movable", "candidates", "search" and, with `sim_search`,
// "search_sim"). A robot whose scene or conversion fails is a row with its
// error, not a failure of the run; "<key>: done" or "<key>: failed" goes to
// `progress` after each robot.
std::vector<Json> evaluate_exports(const ValidateEvalRequest& request, std::ostream& progress);

// The markdown report of the rows: the export round trip table (a failed
// conversion its own row) and the search table (failed robots left out).
std::string validate_eval_markdown(const std::vector<Json>& rows);

// The rows as the JSON report, indented, with its final newline.
std::string validate_eval_json(const std::vector<Json>& rows);

}  // namespace vantorel::benchmark
