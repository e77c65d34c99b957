#include "vantorel/cli/oneshot.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "vantorel/cli/convert_command.h"
#include "vantorel/cli/parser.h"
#include "vantorel/cli/progress.h"
#include "vantorel/cli/report.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/finish/staging.h"
#include "vantorel/pipeline/review_stage.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// A link where the URDF goes is refused: the output is never written
// through one.
void refuse_link(const fs::path& path) {
  if (fs::is_symlink(fs::symlink_status(path))) {
    throw errors::OutputRefusedError("'" + path.string() + "' is a symbolic link; refusing to write through it");
  }
}

void record(const OneShotServices& services, const std::string& input_ext, std::optional<bool> ok) {
  if (!services.record_telemetry) return;
  try {
    services.record_telemetry("convert", input_ext, ok);
  } catch (...) {
    // Usage reporting never fails the command.
  }
}

}  // namespace

ParserSpec oneshot_parser() {
  ParserSpec spec;
  spec.prog = "revuvuzariv";
  spec.description =
      "Convert a CAD/mesh file to a URDF + meshes. Example: revuvuzariv robot.step out/robot.urdf";
  spec.args = {positional("input", "Input CAD/mesh file (STEP/IGES/STL/OBJ/PLY/GLB/glTF/DAE)."),
               positional("output",
                          "Output URDF path, e.g. out/robot.urdf, or a folder (out/) that takes <input name>.urdf. "
                          "meshes/ is written next to the URDF."),
               switch_option({"--no-collision"}, "Skip collision meshes (visual meshes only)."),
               text_option({"--class"}, Value{}, "Optional robot-class hint, e.g. \"humanoid robot\".")
                   .with_dest("robot_class")
                   .with_metavar("CLASS"),
               switch_option({"--no-orient"}, "Keep the input's frame: do not turn the robot Z-up."),
               switch_option({"-q", "--quiet"}, "Print only errors.")};
  return spec;
}

std::string safe_name_for_output(std::string_view stem) {
  std::string name = util::name_characters(stem);
  if (name.empty()) return "robot";
  return pipeline::starts_like_name(name) ? name : "r_" + name;
}

fs::path urdf_output_path(std::string_view output, std::string_view input) {
  // A folder, named as one or there already, takes the URDF inside it, as
  // cp puts a file into a folder: beside it, the file would land where the
  // user did not look.
  std::error_code ec;
  const bool folder = !output.empty() && (output.back() == '/' || fs::is_directory(fs::path(output), ec));
  if (folder) {
    const std::string stem = util::path_stem(fs::path(input));
    return fs::path(util::pure_path_text(fs::path(output) / ((stem.empty() ? "robot" : stem) + ".urdf")));
  }
  const std::string text = util::pure_path_text(fs::path(output));
  const fs::path path(text);
  const std::string name = util::path_name(path);
  if (name.empty() || name == "." || text == "/") {
    throw std::invalid_argument("output path '" + std::string(output) + "' has no file name");
  }
  if (util::lower_suffix(path) == ".urdf") return path;
  const std::string suffix = util::path_suffix(path);
  const std::string base = text.substr(0, text.size() - suffix.size());
  return fs::path(base + ".urdf");
}

int simple_main(std::span<const std::string> argv, const OneShotServices& services, std::ostream& out,
                std::ostream& err) {
  const ParserSpec spec = oneshot_parser();
  ParseOutcome outcome = parse_single(spec, argv);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    out << exit->out << std::flush;
    err << exit->err << std::flush;
    return exit->status;
  }
  const Args& args = std::get<Args>(outcome);
  util::say_data_dir_warning_once(err);
  const std::string& input = args.text("input");
  const fs::path urdf_path = urdf_output_path(args.text("output"), input);
  const std::string parent = util::pure_path_text(urdf_path.parent_path());
  const bool in_cwd = urdf_path.parent_path().empty() || parent == ".";
  const fs::path out_dir = in_cwd ? fs::current_path() : fs::path(parent);

  pipeline::PipelineOptions options;
  options.robot_name = safe_name_for_output(util::path_stem(urdf_path));
  options.collision = !args.flag("no_collision");
  options.write_zip = false;
  options.write_review = false;
  options.log_dataset = false;
  options.robot_class = args.optional_text("robot_class");
  options.orient_up = !args.flag("no_orient");
  const std::string input_ext = util::path_suffix(fs::path(input));
  const bool quiet = args.flag("quiet");

  models::ConversionResult result;
  Progress progress(progress_mode(quiet), err);
  const pipeline::Stages stages = progress.attach(services.stages ? *services.stages : pipeline::default_stages());
  try {
    // The conversion runs inside a staging folder beside the output; only
    // the URDF and the robot's meshes are moved into place, and only once
    // the whole conversion has succeeded. A failure leaves no trace, not
    // even the output folder.
    pipeline::OutputStaging staging(out_dir);
    staging.check_targets(*options.robot_name, input);
    refuse_link(urdf_path);
    const fs::path scratch = staging.dir() / ".conversion";
    result = pipeline::convert(input, scratch, options, stages);
    progress.done();
    fs::rename(scratch / result.urdf_path.filename(), staging.dir() / urdf_path.filename());
    if (fs::is_directory(scratch / "meshes")) fs::rename(scratch / "meshes", staging.dir() / "meshes");
    // The rename map goes beside the URDF only when a part was renamed, so a
    // conversion that kept every name still leaves just the URDF and meshes.
    const fs::path names = scratch / (result.robot_name + ".names.json");
    if (!result.renamed.empty() && fs::is_regular_file(names)) {
      fs::rename(names, util::contained_path(staging.dir(), result.robot_name + ".names.json"));
    }
    fs::remove_all(scratch);
    staging.commit();
  } catch (const errors::VantorelError& e) {
    progress.done();
    err << "error [" << e.code() << "]: " << e.message() << std::endl;
    record(services, input_ext, false);
    return 2;
  } catch (const std::exception& e) {
    progress.done();
    err << "error: conversion failed: " << e.what() << std::endl;
    record(services, input_ext, false);
    return 1;
  }
  // A description its own validation finds at fault (or whose files fail
  // their round trip) is in place to be read, but the run is no success:
  // the headline, the status and the usage event say so.
  const auto failure = result_failure(result);
  record(services, input_ext, !failure);
  // The faults the status points to: on the console after the headline, or
  // alone on standard error when the run is quiet.
  const auto print_faults = [&result](std::ostream& to) {
    for (const std::string& line : description_errors(result)) to << "  " << line << "\n";
    if (verification_failed(result)) print_verification(result, to);
  };
  if (quiet) {
    print_faults(err);
  } else {
    const review::GateSummary gate = pipeline::gate_as_reported(result);
    out << (failure ? "[FAIL] " : "[OK] ") << input << " -> " << urdf_path.string()
        << (failure ? " (" + std::string(*failure) + ")" : std::string()) << "\n";
    print_faults(out);
    out << "  " << result.num_links << " links, " << gate.summary() << "\n";
    print_frame_and_names(result, out);
    print_joint_report(result.joints, gate, out);
    out << "  wrote: " << urdf_path.string() << "  and  " << util::pure_path_text(out_dir / "meshes") << "/\n";
    out << std::flush;
  }
  return result_status(result, err);
}

int simple_main(int argc, char** argv) { return simple_main(argc, argv, OneShotServices{}); }

int simple_main(int argc, char** argv, const OneShotServices& services) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return guard_errors([&] { return simple_main(words, services, std::cout, std::cerr); });
}

}  // namespace vantorel::cli
