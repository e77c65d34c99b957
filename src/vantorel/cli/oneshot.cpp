#include "vantorel/cli/oneshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "vantorel/cli/parser.h"
#include "vantorel/cli/progress.h"
#include "vantorel/cli/report.h"
#include "vantorel/errors.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/preflight.h"
#include "vantorel/review/gate.h"
#include "vantorel/util/file_names.h"
#include "vantorel/util/paths.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// A fresh "revuvuzariv_XXXXXX" directory under the system's temporary area,
// removed with everything in it when the object goes away.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "revuvuzariv_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot create a temporary directory");
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Permission bits and access and modification times of `from` onto `to`.
void copy_stat(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), from.string());
  fs::permissions(to, static_cast<fs::perms>(info.st_mode & 07777));
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) {
    throw std::system_error(errno, std::generic_category(), to.string());
  }
}

void copy_file_with_stat(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  copy_stat(from, to);
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      copy_file_with_stat(entry.path(), target);
    }
  }
  // Directories last, so that copying into them does not change their times.
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_directory()) copy_stat(entry.path(), to / fs::relative(entry.path(), from));
  }
  copy_stat(from, to);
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
      "Convert a CAD/mesh file to a URDF + meshes. Example: orvanelurdf robot.step out/robot.urdf";
  spec.args = {positional("input", "Input CAD/mesh file (STEP/IGES/STL/OBJ/PLY/GLB/glTF/DAE)."),
               positional("output", "Output URDF path, e.g. out/robot.urdf. meshes/ is written next to it."),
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

fs::path urdf_output_path(std::string_view output) {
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
  const std::string& input = args.text("input");
  const fs::path urdf_path = urdf_output_path(args.text("output"));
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
  {
    ScratchDir scratch;
    Progress progress(progress_mode(quiet), err);
    const pipeline::Stages stages = progress.attach(services.stages ? *services.stages : pipeline::default_stages());
    try {
      result = pipeline::convert(input, scratch.path(), options, stages);
      progress.done();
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
    fs::create_directories(out_dir);
    copy_file_with_stat(result.urdf_path, urdf_path);
    // The rename map goes beside the URDF only when a part was renamed, so a
    // conversion that kept every name still leaves just the URDF and meshes.
    const fs::path names = result.urdf_path.parent_path() / (result.robot_name + ".names.json");
    if (!result.renamed.empty() && fs::is_regular_file(names)) {
      copy_file_with_stat(names, util::contained_path(out_dir, result.robot_name + ".names.json"));
    }
    const fs::path meshes = result.urdf_path.parent_path() / "meshes";
    if (fs::is_directory(meshes)) {
      const fs::path target = out_dir / "meshes";
      const fs::file_status existing = fs::symlink_status(target);
      // Only a folder is replaced: a file of that name is the user's, not ours.
      if (fs::exists(existing) && !fs::is_directory(existing)) {
        throw std::runtime_error("'" + target.string() + "' exists and is not a directory");
      }
      if (fs::exists(existing)) fs::remove_all(target);
      copy_tree(meshes, target);
    }
  }
  record(services, input_ext, true);
  if (quiet) return 0;

  const review::GateSummary gate = review::gate_joints(result.joints);
  out << "[OK] " << input << " -> " << urdf_path.string() << "\n";
  out << "  " << result.num_links << " links, " << gate.summary() << "\n";
  print_frame_and_names(result, out);
  print_joint_report(result.joints, gate, out);
  out << "  wrote: " << urdf_path.string() << "  and  " << util::pure_path_text(out_dir / "meshes") << "/\n";
  out << std::flush;
  return 0;
}

int simple_main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  return guard_errors([&] { return simple_main(words, OneShotServices{}, std::cout, std::cerr); });
}

}  // namespace vantorel::cli
