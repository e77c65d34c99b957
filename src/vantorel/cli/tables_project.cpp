// Arguments of the quality commands (retrain, scorecard, calibrate,
// validate-set, ci-gate, audit) and of the project and fleet commands.

#include "vantorel/cli/command_tables.h"

namespace vantorel::cli::tables {
namespace {

const char* const kProjectDirHelp = "A project directory created by 'project-init'.";
const char* const kCorrectionsDefault = "dataset/corrections.jsonl";
const char* const kValidationManifest = "validation/validation_set.json";

ArgSpec project_dir(std::optional<std::string> help = std::nullopt) {
  return positional("project_dir", std::move(help));
}

}  // namespace

std::vector<ArgSpec> format_flags() {
  return {switch_option({"--sdf"}, "Also emit SDF (Gazebo)."), switch_option({"--usd"}, "Also emit USD (Isaac)."),
          switch_option({"--mjcf"}, "Also emit MJCF (MuJoCo)."),
          switch_option({"--drake"}, "Also emit Drake directives.")};
}

std::vector<ArgSpec> retrain() {
  return {text_option({"--datasets"}, Value{}, "Root of the URDF corpus.").as_required(),
          text_option({"--out"}, std::string("out/corpus"), "Corpus/models output dir."),
          switch_option({"--if-stale"}, "Only retrain when due (else exit 0 with the reason)."),
          switch_option({"--force"}, "Retrain regardless of staleness."),
          int_option({"--min-new"}, 25, "New corrections needed to trigger a retrain (default 25)."),
          real_option({"--max-age-days"}, 30.0, "Retrain when models exceed this age and any new signal exists.").as_size(),
          text_option({"--state"}, std::string("dataset/retrain_state.json"), std::nullopt),
          text_option({"--corrections"}, std::string(kCorrectionsDefault), std::nullopt)};
}

std::vector<ArgSpec> scorecard() {
  return {list_option({"--tags"}, "Filter harvested robots by tag (e.g. arm)."),
          int_option({"--limit"}, 8, "Max harvested robots (default 8).").as_count(),
          switch_option({"--all"}, "Run all matching robots."),
          switch_option({"--no-step"}, "Skip synthetic STEP cases."),
          switch_option({"--no-harvest"}, "Skip the robot catalogue's robots (STEP only)."),
          text_option({"--json"}, Value{}, "Write the scorecard JSON here."),
          text_option({"--md"}, Value{}, "Write the scorecard markdown here.")};
}

std::vector<ArgSpec> calibrate() {
  return {optional_positional("output", Value{},
                              "The folder convert and apply wrote the robot to: its dataset/conversions.jsonl and "
                              "dataset/corrections.jsonl are read, and its dataset/calibration.json, which later "
                              "conversions into it read, written (default: the working folder's)."),
          text_option({"--conversions"}, Value{},
                      "The conversions log whose joints are counted by source, in place of an output folder's."),
          text_option({"--corrections"}, Value{},
                      "The corrections log 'apply' appends to, whose rows count against their sources, in place "
                      "of an output folder's."),
          text_option({"--out"}, Value{},
                      "Where the calibration is written (default: dataset/calibration.json of the output "
                      "folder).")};
}

std::vector<ArgSpec> validate_set() {
  return {text_option({"--manifest"}, std::string(kValidationManifest),
                      "Validation manifest path (default: validation/validation_set.json)."),
          text_option({"--json"}, Value{}, "Write the combined report JSON here.")};
}

std::vector<ArgSpec> ci_gate() {
  std::vector<ArgSpec> args = {text_option({"--out"}, std::string("out/ci"), "Artifact directory (default: out/ci)."),
                               text_option({"--validation-manifest"}, std::string(kValidationManifest),
                                           "Curated real validation set manifest (optional).")};
  for (ArgSpec& threshold : ci_gate_thresholds()) args.push_back(std::move(threshold));
  return args;
}

std::vector<ArgSpec> ci_gate_thresholds() {
  return {real_option({"--min-structure-recall"}, 0.9,
                      "Fail when the share of the real joints the converter finds is below this (default: 0.9)."),
          real_option({"--min-type-accuracy"}, 0.8,
                      "Fail when the share of found joints given the right kind is below this (default: 0.8)."),
          real_option({"--max-corrections-per-robot"}, 2.0,
                      "Fail when the joints a person must correct per robot, on average, exceed this (default: 2.0).")
              .as_count()};
}

std::vector<ArgSpec> audit() {
  return {switch_option({"--all-deps"}, "Audit every installed distribution (default: the runtime closure only)."),
          text_option({"--json"}, Value{}, "Also write the audit report JSON here.")};
}

std::vector<ArgSpec> project_init() {
  return {positional("input", "Path to a CAD/mesh file."),
          text_option({"-o", "--output"}, std::string("out"), "Project directory (default: out)."),
          text_option({"--class"}, Value{}, "Robot class prior (e.g. 'robot arm').").with_dest("robot_class")};
}

std::vector<ArgSpec> sync() {
  return {project_dir(kProjectDirHelp),
          optional_positional("cad", Value{}, "Updated CAD file (defaults to the project's recorded source).")};
}

std::vector<ArgSpec> unit_create() {
  return {project_dir(kProjectDirHelp),
          positional("calibration", "Per-unit calibration JSON."),
          text_option({"--serial"}, Value{}, "Serial for this unit (defaults to the calibration's unit_id)."),
          switch_option({"--no-export"}, "Write the unit's review document only (skip URDF re-export).")};
}

std::vector<ArgSpec> unit_list() { return {project_dir()}; }

std::vector<ArgSpec> unit_rebuild() {
  return {project_dir(), switch_option({"--no-export"}, "Review documents only.")};
}

std::vector<ArgSpec> twin_check() {
  return {positional("urdf", "The twin's URDF."),
          positional("log", "Joint-state log (.jsonl/.json/.csv/.mcap/.db3)."),
          text_option({"--topic"}, Value{}, "JointState topic to read (bags only)."),
          text_option({"--suggest-calibration"}, Value{}, "Write the implied per-unit calibration to this JSON path."),
          text_option({"--json"}, Value{}, "Write the full report JSON here.").with_dest("as_json")};
}

std::vector<ArgSpec> version_diff() {
  return {project_dir(), int_option({"--from"}, std::nullopt, std::nullopt).with_dest("from_version").as_signed(),
          int_option({"--to"}, std::nullopt, std::nullopt).with_dest("to_version").as_signed(),
          text_option({"--markdown"}, Value{}, "Write the diff as markdown here.")};
}

std::vector<ArgSpec> change_gate() {
  return {project_dir(),
          positional("candidate", "Candidate URDF to gate against the current version."),
          text_option({"--title"}, std::string(), "Short description of the change."),
          text_option({"--author"}, std::string(), "Who proposed it."),
          switch_option({"--no-sim"}, "Skip the sim re-validation."),
          switch_option({"--require-approval"}, "Never auto-approve, even a non-kinematic change.")};
}

std::vector<ArgSpec> change_approve() {
  return {project_dir(),
          positional("change_id", "e.g. c0001 (see 'change-list')."),
          text_option({"--who"}, std::string(), "Approver."),
          text_option({"--note"}, std::string(), "Approval note."),
          switch_option({"--reject"}, "Reject instead of approving."),
          switch_option({"--no-promote"}, "Record the approval without bumping the project version.")};
}

std::vector<ArgSpec> change_list() { return {project_dir()}; }

}  // namespace vantorel::cli::tables
