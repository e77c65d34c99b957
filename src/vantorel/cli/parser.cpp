/*
 * Turns a static table of subcommands into a command-line specification, parses the process's
 * words against it and runs the handler named by the matching row. build_parser copies the rows
 * into a fresh spec. main parses with that spec, then either prints the ready-made help, version
 * or usage text and stops, or hands the parsed record to the handler stored inside it. All of this
 * runs inside guard_errors, which turns an escaping exception into a message on standard error and
 * an exit status.
 */
#include "vantorel/cli/parser.h"

#include <exception>
#include <iostream>

#include "vantorel/cli/command_tables.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/errors.h"
#include "vantorel/util/package_data.h"
#include "vantorel/version.h"

namespace vantorel::cli {
namespace {

// Goes into the top-level usage, the version text and the prefix of each subcommand's own usage.
// The tests match it literally, so a rename has to be made there too.
constexpr const char* kProg = "orvanel-urdf";

// One subcommand as plain data. Rows are filled by position, so the order of these fields must
// agree with the initialisers in kRows.
struct Row {
  const char* name;
  const char* help;
  // A function rather than a ready list: build_parser calls it while copying the row, so the table
  // itself holds no argument vectors.
  std::vector<ArgSpec> (*args)();
  Handler handler;
  // Left out by most rows, which then get false. A trailing true asks build_parser to append the
  // shared export switches after the row's own arguments.
  bool format_flags = false;
};

// The order here becomes the order of spec.commands, and so of the choices listed when an unknown
// command is refused. The test's kNames repeats it position by position, so a row that is added or
// moved must change there as well.
const Row kRows[] = {
    {"perform", "Build a Gazebo canned-motion (wave/squat/march) package for a humanoid export.", tables::perform,
     cmd_perform},
    {"convert", "Convert a CAD/mesh file to a URDF package.", tables::convert, cmd_convert},
    {"apply", "Apply an edited review JSON: re-export the corrected URDF + log corrections.", tables::apply,
     cmd_apply},
    {"retrain",
     "Correction-flywheel retrain. With --if-stale, only runs when enough new corrections accrued / models are "
     "old, promoting on non-regression.",
     tables::retrain, cmd_retrain},
    {"convert-multipose", "Solve exact joint axes + travel from two poses (rest + articulated).",
     tables::convert_multipose, cmd_convert_multipose},
    {"onshape", "Convert an Onshape assembly (joints from mates). Needs ONSHAPE_* env creds.", tables::onshape,
     cmd_onshape},
    {"ingest", "Convert a neutral assembly.json contract (from a CAD plugin) to a URDF package.", tables::ingest,
     cmd_ingest},
    {"sw-build",
     "Build a URDF from a package the SolidWorks exporter already extracted (SolidWorks itself is not needed).",
     tables::sw_build, cmd_sw_build},
    {"sw", "Extract + convert a SolidWorks assembly (real mates+limits). Needs SolidWorks (Windows/COM).", tables::sw,
     cmd_sw},
    {"scorecard", "Accuracy scorecard by input type (structure/type/axis/corrections).", tables::scorecard,
     cmd_scorecard},
    {"calibrate", "Compute per-source confidence calibration from the correction flywheel.", tables::calibrate,
     cmd_calibrate},
    {"validate-set", "Run the curated validation set (edge-mode scorecard + count expectations).",
     tables::validate_set, cmd_validate_set},
    {"ci-gate", "Release gate: accuracy scorecard + export round-trip thresholds.", tables::ci_gate,
     cmd_ci_gate},
    {"audit", "License/compliance audit (SBOM) of dependencies; flags GPL/non-commercial.", tables::audit,
     cmd_audit},
    {"vlm-check",
     "Debug the Claude Haiku VLM layer: render + ask, print opinions (writes nothing). Needs ANTHROPIC_API_KEY; "
     "VANTOREL_VLM_BASE_URL names another endpoint (https://, or http:// on this machine), VANTOREL_VLM_MODEL "
     "another model, and VANTOREL_USE_VLM=0 turns the layer off.",
     tables::vlm_check, cmd_vlm_check},
    {"triage", "Classify uploads (multi_solid/multi_shell/monolith) + measure distribution.", tables::triage,
     cmd_triage},
    {"serve",
     "Serve the conversion HTTP API on this machine (described at /openapi.json; a browser front end only where one is "
     "installed).",
     tables::serve, cmd_serve},
    {"ros2", "ROS 2 workflow: mission -> verified simulation workspace.", tables::ros2,
     cmd_ros2},
    {"describe",
     "Describe a robot (no CAD) -> compose parametric modules -> verified ROS 2 simulation package. The 'describe "
     "your robot' path.",
     tables::describe, cmd_describe},
    {"doctor", "Audit + repair an uploaded URDF/xacro.", tables::doctor,
     cmd_doctor},
    {"import",
     "Import & upgrade an existing URDF/xacro: Doctor-repair it, then emit multi-format (MJCF/Drake) \u2014 the "
     "second front door.",
     tables::import_, cmd_import},
    {"project-init",
     "Convert a CAD file and register it as a design-sync project (a folder that keeps the robot's review decisions "
     "across CAD revisions).",
     tables::project_init, cmd_project_init, true},
    {"sync",
     "Re-import a design-sync project's CAD, carry its review decisions forward, and report what changed.",
     tables::sync, cmd_sync, true},
    {"unit-create",
     "Derive a serial-numbered per-unit twin from a project's master description + a measured calibration file.",
     tables::unit_create, cmd_unit_create, true},
    {"unit-list", "List a project's per-unit twins and their staleness.", tables::unit_list, cmd_unit_list},
    {"unit-rebuild", "Re-derive every per-unit twin from the CURRENT master (run after a sync).",
     tables::unit_rebuild, cmd_unit_rebuild, true},
    {"twin-check",
     "Compare logged joint states (JSONL/CSV/MCAP/rosbag2) against a twin URDF and report where the model disagrees "
     "with the machine.",
     tables::twin_check, cmd_twin_check},
    {"version-diff", "Human-readable diff of a project's description between two versions.", tables::version_diff,
     cmd_version_diff},
    {"change-gate",
     "Gate a proposed description change (diff + lint + sim) before it can become the project's next version. "
     "Exits non-zero if blocked.",
     tables::change_gate, cmd_change_gate},
    {"change-approve", "Approve a gated change and promote it to the project's next version.",
     tables::change_approve, cmd_change_approve},
    {"change-list", "List a project's proposed description changes.", tables::change_list, cmd_change_list},
    {"rl-export",
     "Emit RL/VLA training assets (domain randomization + Isaac Lab env scaffold + teleop rig) from a CAD file.",
     tables::rl_export, cmd_rl_export},
    {"ros2-regress",
     "Save/check a release-gate regression baseline for a generated workspace.",
     tables::ros2_regress, cmd_ros2_regress},
    {"ros2-portability", "Cross-distro/cross-sim portability report for a StackPlan.",
     tables::ros2_portability, cmd_ros2_portability},
    {"ros2-sim2real",
     "Reality-gap report + real hardware_interface driver stub, once a mission has passed the live gate.",
     tables::ros2_sim2real, cmd_ros2_sim2real},
    {"ros2-ci-gate", "Run the real live gate inside the Docker CI runner instead of natively.",
     tables::ros2_ci_gate, cmd_ros2_ci_gate},
    {"ros2-preview",
     "Launch a generated workspace's RViz/Gazebo preview natively -- no gate, no teardown, just watch it run until "
     "Ctrl-C.",
     tables::ros2_preview, cmd_ros2_preview},
    {"ros2-telemetry", "Aggregate saved gate results into a local pass-rate/failure-class report.",
     tables::ros2_telemetry, cmd_ros2_telemetry},
};

}  // namespace

CommandLineSpec build_parser() {
  CommandLineSpec spec;
  spec.top.prog = kProg;
  spec.top.description = "Automated CAD-to-URDF conversion.";
  // The first operand is made a std::string because two character pointers cannot be joined with
  // +.
  spec.version_text = std::string(kProg) + " " + kVersion;
  spec.commands.reserve(std::size(kRows));
  for (const Row& row : kRows) {
    CommandSpec command;
    command.name = row.name;
    command.help = row.help;
    // Gives the subcommand's usage and errors their full name: the sync row yields "orvanel-urdf
    // sync".
    command.parser.prog = std::string(kProg) + " " + row.name;
    command.parser.args = row.args();
    if (row.format_flags) {
      // Appended last on purpose: for a flagged row such as sync the argument list ends with the
      // four switches from sdf to drake, a position the tests check.
      for (ArgSpec& flag : tables::format_flags()) command.parser.args.push_back(std::move(flag));
    }
    command.handler = row.handler;
    spec.commands.push_back(std::move(command));
  }
  return spec;
}

int main(std::span<const std::string> argv) {
  // Building the spec, parsing and running the handler all happen inside the guard, so an
  // exception from any of the three is reported the same way.
  return guard_errors([&] {
    const CommandLineSpec spec = build_parser();
    ParseOutcome outcome = parse_command_line(spec, argv);
    // Help, version and usage errors all arrive as a ParseExit with text and status already
    // decided. Both streams are written without looking at the status; a usage error carries
    // status 2 and leaves the standard output text empty.
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
      std::cout << exit->out << std::flush;
      std::cerr << exit->err << std::flush;
      return exit->status;
    }
    Args& args = std::get<Args>(outcome);
    // Comes after the early return above, so help, version and usage errors are printed without
    // this warning. It goes to standard error and leaves the handler's standard output alone.
    util::say_data_dir_warning_once(std::cerr);
    // The parsed record carries the handler of the chosen subcommand, so no second lookup by name
    // is needed. The handler's return value becomes the exit status unchanged.
    return args.func(args);
  });
}

int guard_errors(const std::function<int()>& body) {
  try {
    return body();
  } catch (const errors::VantorelError& e) {
    // Flushed before the error is written, so that text the body already printed comes out ahead
    // of the message when both streams share a terminal. The other two clauses do the same.
    std::cout << std::flush;
    std::cerr << "error [" << e.code() << "]: " << e.message() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "error: " << e.what() << std::endl;
    return 1;
  } catch (...) {
    std::cout << std::flush;
    std::cerr << "error: unexpected failure" << std::endl;
    return 1;
  }
}

int main(int argc, char** argv) {
  std::vector<std::string> words;
  // Starts at 1 to skip the program name. With no further words the vector stays empty, and the
  // parse then reports that a command is required.
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  // The span only borrows the strings; words owns them and outlives the call.
  return main(std::span<const std::string>(words));
}

}  // namespace vantorel::cli
