#pragma once
// The command line of orvanel-urdf: the top-level parser with --version and
// its 38 subcommands, and the entry point that parses a command line and runs
// the chosen subcommand's handler.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "vantorel/cli/argparse.h"

namespace vantorel::cli {

// The joint kinds that count as movable: every kind but "fixed".
inline constexpr const char* MOVING_KINDS[] = {"revolute", "continuous", "prismatic", "planar", "spherical", "screw"};

// A new parser on every call: program "orvanel-urdf", description
// "Automated CAD-to-URDF conversion.", --version "orvanel-urdf <version>", and
// the 38 subcommands in their order with their arguments and handlers.
CommandLineSpec build_parser();

// Parses `argv` (without the program name) and returns the chosen handler's
// exit status. Help and version print on standard output and give 0; usage
// errors print the usage and the error on standard error and give 2. What a
// handler lets out is caught here so the process never aborts: a member of the
// error family prints "error [<code>]: <message>" and gives 2, anything else
// prints "error: <text>" and gives 1.
int main(std::span<const std::string> argv);

// The same with the process's own arguments.
int main(int argc, char** argv);

// Runs `body`; what it lets out is reported as main() reports it.
int guard_errors(const std::function<int()>& body);

}  // namespace vantorel::cli

// The module at large (its place in the map, its rules and what it leans on):
//
// The command line (`vantorel::cli`): the table-driven, argparse-compatible parser (`argparse`,
// `help_format`), the 38 subcommands' argument tables (`tables_*`) and `build_parser`/`main`
// (`parser`), the parsed record (`args`), the handlers (`handlers.h`; `convert_command`,
// `triage_command`, the one-shot converter `oneshot`, the review re-application `apply_command`,
// the benchmark runner's command line `benchmark_command`, the synthetic robot dataset's
// `synth_command`, the calibration command `calibrate_command` (`calibrate_main`, executable
// `vantorel-calibrate`, also the `calibrate` subcommand), the dataset catalogue's
// `dataset_commands` (`catalog_main`, `build_catalog_main`, `expand_xacro_main`), the accuracy
// scorecard `scorecard_command` (also the `scorecard` subcommand, which hands its options on), the
// learned models' trainers `train_command` (tier-1), `train_pointnet_command` (point-cloud
// network) and `train_gnn_command` (assembly graph network), the cross-fitted evaluation's steps
// `crossfit_command` (each step a call into `benchmark/crossfit_steps`), the corpus prior tables
// `mining_commands`, the end-to-end evaluation `convert_eval_command`, the export validation
// evaluation `validate_eval_command` (executable `vantorel-validate-eval`: picks the robots, then
// `benchmark::evaluate_exports` runs every export and the round trip per robot and the hypothesis
// search with and without its physics term), the review tools over a folder of finished conversions
// `review_tools_command` (`review_tools_main`, executable `vantorel-review-tools`), the correction
// flywheel's `flywheel_command` (`flywheel_main`, executable `vantorel-flywheel`) and
// `pull_flywheel_command` (`pull_flywheel_main`, executable `vantorel-pull-flywheel`), the
// unattended flywheel `auto_flywheel_command` (`auto_flywheel_main`, executable
// `vantorel-auto-flywheel`: the flags parsed into `flywheel::AutoFlywheelRequest`, then
// `flywheel::run_auto_flywheel` (login, pull, staged retrain) with the staged retrain over
// `default_retrain_seams()` as its hand-over), the corpus build and training chain's
// command `retrain_command` (`retrain_main`, executable `vantorel-retrain`: the flags parsed into
// `flywheel::ChainOptions` and `flywheel::run_chain` run over `default_chain_tools()`, each step a
// tool's `*_main`, the segmentation trainer bound weakly at link time so a build without it
// reports it not available), the `retrain` subcommand `staged_retrain` (`retrain_report`: the due
// rule's line from `flywheel::retrain_due`, then `flywheel::run_retrain`, the staged retrain with its frozen validation set,
// staging folder and per-kind promotion; `default_retrain_seams()` binds its chain and validation
// table builder to the command entry points), the two-pose command `multipose_command`
// (`convert-multipose`), the portability report `ros2_commands` (`ros2-portability`), the
// humanoid performance package
// `perform_command` (`perform`), the declared-kinematics commands `declared_commands` (`onshape`,
// `ingest`, and the report and options the SolidWorks commands share) and `sw_commands`
// (`sw-build`, `sw`; the outside SolidWorks exporter "swexport" run only from `<library
// dir>/../../swexport/swexport/swexport` through `util::run_process`); the design-sync commands
// `project_commands` (`project-init`, which refuses a folder holding a project before converting,
// and `sync`); the description-version commands `change_commands` (`version-diff`, `change-gate`,
// `change-approve`, `change-list`, which names on stderr each change file it skips) and the
// licence bill of materials `audit_command` (`audit`); the fleet unit commands `unit_commands`
// (`unit-create`, `unit-list`, `unit-rebuild`, which names each unit it passes over); the
// reinforcement-learning assets `rl_export_command` (`rl-export`: the conversion with USD on, then
// the `rl` writers into `<out>/rl`); the rest answer "not available in this build"), the shared
// console printers (`report`) and step progress (`progress`); may use every module below it.
