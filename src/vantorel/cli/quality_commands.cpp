/*
 * Turns argument lists into runs of the quality tools in `quality/`. A program entry point builds
 * its option table, lets parse_or_report answer help and usage errors, and passes the parsed
 * values on with the caller's streams. The subcommand handlers start from options that are already
 * parsed and write to the process's own streams. One of them rebuilds an argument list and goes
 * through the program's entry point; the other shares run_ci_gate with its program, so both option
 * tables must use the same names.
 */
#include "vantorel/cli/quality_commands.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/cli/argparse.h"
#include "vantorel/cli/command_tables.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/quality/ci_gate.h"
#include "vantorel/quality/regression.h"
#include "vantorel/quality/validation_counts.h"

namespace vantorel::cli {
namespace {

constexpr const char* kValidationManifest = "validation/validation_set.json";

// A name outside the manifest is refused as a usage error: it would convert
// nothing and read as a checkout missing its files.
std::vector<std::string> manifest_names() {
  // Keeps the order of MANIFEST, which the refusal of an unknown name prints back as its list of
  // choices.
  std::vector<std::string> names;
  for (const quality::ManifestEntry& entry : quality::MANIFEST) names.emplace_back(entry.name);
  return names;
}

ParserSpec regression_parser() {
  return {"vantorel-regression",
          "Real-file conversion regression harness.",
          {switch_option({"--update"}, "Rewrite the golden baseline."),
           text_option({"--only"}, Value{}, "Restrict to one manifest entry.")
               .with_choices(manifest_names())
               .with_metavar("ONLY")}};
}

// --manifest has a text default and is read with text(); --json starts as an empty Value and is
// read with optional_text(), which is how "not given" reaches the tool.
ParserSpec validation_set_parser() {
  return {"vantorel-validation-set",
          "Run the curated validation set: edge-mode scorecard + count expectations.",
          {text_option({"--manifest"}, std::string(kValidationManifest), std::nullopt),
           text_option({"--json"}, Value{}, "Write the combined report here.")}};
}

// The tool's own table: the subcommand's has the same options and defaults
// with other help texts.
ParserSpec ci_gate_parser() {
  std::vector<ArgSpec> args = {text_option({"--out"}, std::string("out/ci"), "Artifact dir."),
                               text_option({"--validation-manifest"}, std::string(kValidationManifest),
                                           "Curated real validation set manifest (optional).")};
  // The specs are moved out of the returned list, so ci_gate_thresholds has to build a fresh list
  // for each call.
  for (ArgSpec& threshold : tables::ci_gate_thresholds()) args.push_back(std::move(threshold));
  return {"vantorel-ci-gate", "Release-gating accuracy + export round-trip check.", std::move(args)};
}

// Reads options by name with underscores for the dashes: --min-type-accuracy is
// `min_type_accuracy`. A renamed option has to be renamed here too.
quality::Thresholds thresholds_of(const Args& args) {
  return {.min_structure_recall = args.real("min_structure_recall"),
          .min_type_accuracy = args.real("min_type_accuracy"),
          .max_corrections_per_robot = args.real("max_corrections_per_robot")};
}

int run_ci_gate(const Args& args, std::ostream& out, std::ostream& err) {
  quality::CiGateServices services = quality::default_ci_gate_services();
  services.out = &out;
  services.err = &err;
  const std::string& manifest = args.text("validation_manifest");
  // An empty manifest text becomes nullopt, not an empty path. A path that names no file is still
  // handed on, and the gate itself says that it was passed over.
  return quality::run_ci_gate(args.text("out"), thresholds_of(args),
                              manifest.empty() ? std::nullopt : std::optional<std::filesystem::path>(manifest),
                              services);
}

}  // namespace

int regression_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(regression_parser(), argv, out, err, status);
  // Without a result the answer is already written and `status` holds the exit code: 0 after help,
  // 2 after a usage error.
  if (!parsed) return status;
  quality::RegressionServices services;
  services.out = &out;
  return quality::regression_command(parsed->optional_text("only"), parsed->flag("update"), services);
}

int validation_set_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(validation_set_parser(), argv, out, err, status);
  if (!parsed) return status;
  quality::ValidationServices services;
  services.out = &out;
  services.err = &err;
  return quality::run_validation_set(parsed->text("manifest"), parsed->optional_text("json"), services);
}

int ci_gate_main(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  int status = 0;
  const std::optional<Args> parsed = parse_or_report(ci_gate_parser(), argv, out, err, status);
  if (!parsed) return status;
  return run_ci_gate(*parsed, out, err);
}

// The subcommand hands its options to the tool's own command line, a
// non-empty --json only.
int cmd_validate_set(Args& args) {
  std::vector<std::string> argv = {"--manifest", args.text("manifest")};
  // With manifest "set.json" and json "reports/set.json" the list becomes --manifest set.json
  // --json reports/set.json; with an empty json it ends after set.json.
  if (const std::optional<std::string> json = args.optional_text("json"); json && !json->empty()) {
    argv.insert(argv.end(), {"--json", *json});
  }
  // The options are parsed a second time here. The span only views `argv`, which lives until the
  // call returns.
  return validation_set_main(argv, std::cout, std::cerr);
}

int cmd_ci_gate(Args& args) { return run_ci_gate(args, std::cout, std::cerr); }

}  // namespace vantorel::cli
