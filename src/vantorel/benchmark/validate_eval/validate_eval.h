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
// Its command line is `cli::validate_eval_main` (`vantorel-validate-eval`).

#include <filesystem>
#include <iosfwd>
#include <optional>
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

// Where the robots come from: every description under each folder of
// `roots`, then each of `urdfs` (its meshes under `mesh_root`, else the folder
// above the description's own); with neither, the shared robots folder.
// `keep`, when not empty, keeps only the robots whose URDF stem or folder it
// names.
struct RobotSelection {
  std::optional<std::vector<std::filesystem::path>> roots = std::nullopt;
  std::optional<std::vector<std::filesystem::path>> urdfs = std::nullopt;
  std::optional<std::filesystem::path> mesh_root = std::nullopt;
  std::vector<std::string> keep = {};
};

// The selected robots in that order, each keyed "<folder>/<stem>" by its
// robot folder under its mesh root (robot_scene.h's robot_folder: its own
// folder when it lies outside, so a key never leads out of the work folder).
std::vector<ValidateEvalRobot> select_robots(const RobotSelection& selection);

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
