#include "vantorel/cli/sw_commands.h"

#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "vantorel/cli/declared_commands.h"
#include "vantorel/cli/handlers.h"
#include "vantorel/ingest/sw_package_files.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/util/files.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

const std::string kExporter(ingest::SWEXPORTER_NAME);

// The exporter's program, or why it cannot be run. A root that does not
// exist is not ours to report per command: it throws.
std::optional<fs::path> find_exporter(const fs::path& library_dir, std::string& why) {
  const fs::path root = sw_exporter_root(library_dir);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    throw std::runtime_error(kExporter + " (the SolidWorks exporter) not found at '" + root.string() +
                             "' -- SolidWorks ingestion needs it on-tree.");
  }
  const fs::path program = root / kExporter;
  if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) {
    why = "no executable '" + kExporter + "' in '" + root.string() + "'";
    return std::nullopt;
  }
  return program;
}

// A path as one argument that can never read as an option.
std::string argument(const std::string& path) { return path.starts_with('-') ? "./" + path : path; }

// The last line of `text` that holds more than blanks, trimmed.
std::string last_line(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t newline = text.rfind('\n', end - 1);
    const std::size_t from = newline == std::string::npos ? 0 : newline + 1;
    const std::string line = text.substr(from, end - from);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos) return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    if (newline == std::string::npos) break;
    end = newline;
  }
  return {};
}

// A private folder for the exporter's output, gone with the object.
class OutputFolder {
 public:
  OutputFolder() {
    std::string pattern = (fs::temp_directory_path() / "vantorel-swexport-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the exporter's output");
    path_ = pattern;
  }
  ~OutputFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the exporter and gives what it printed on standard output; on failure
// prints `lead_in` and its reason (the last line it wrote to standard error,
// else how it ended) and gives nullopt.
std::optional<std::string> run_exporter(const fs::path& library_dir, const std::vector<std::string>& arguments,
                                        const std::string& lead_in, std::ostream& err) {
  std::string why;
  const std::optional<fs::path> program = find_exporter(library_dir, why);
  if (!program) {
    err << "error: could not import " << kExporter << ": " << why << std::endl;
    return std::nullopt;
  }
  try {
    const OutputFolder folder;
    const util::ProcessOutcome outcome = util::run_process(util::ProcessRequest{.program = *program,
                                                                                .args = arguments,
                                                                                .stdout_file = folder.path() / "out",
                                                                                .stderr_file = folder.path() / "err"});
    if (!outcome.ok()) {
      const std::string said = last_line(util::read_text_file(folder.path() / "err"));
      err << lead_in << (said.empty() ? outcome.describe() : said) << std::endl;
      return std::nullopt;
    }
    return util::read_text_file(folder.path() / "out");
  } catch (const std::exception& e) {
    err << lead_in << e.what() << std::endl;
    return std::nullopt;
  }
}

// Why `package` is no folder the exporter wrote, or nullopt. Only such a
// folder is handed to the exporter or read: anything else would be reported
// as a missing exporter or a failed build, which is not what went wrong.
std::optional<std::string> not_an_export(const fs::path& package) {
  std::error_code ec;
  const std::string shown = util::pure_path_text(package);
  if (!fs::exists(fs::status(package, ec))) return "error [input_not_found]: SolidWorks export folder not found: " + shown;
  if (!fs::is_directory(package, ec)) {
    return "error: '" + shown + "' is not a SolidWorks export: give the folder " + kExporter +
           " wrote (or its graph.json)";
  }
  if (!fs::is_regular_file(package / "graph.json", ec) && !fs::is_directory(package / "urdf", ec)) {
    return "error: '" + shown + "' is not a SolidWorks export: it holds neither " + kExporter +
           "'s graph.json nor a built urdf folder";
  }
  return std::nullopt;
}

pipeline::PipelineOptions sw_options(const Args& args) {
  pipeline::PipelineOptions options = declared_options(args);
  const std::string moveit = args.optional_text_or_none("moveit").value_or("auto");
  if (moveit == "true") options.export_moveit = true;
  if (moveit == "false") options.export_moveit = false;
  options.export_ros2 = args.flag_or("ros2", false);
  options.export_gazebo_control = args.flag_or("gazebo_control", false);
  options.skip_unreadable_meshes = args.flag_or("skip_unreadable_meshes", false);
  return options;
}

}  // namespace

fs::path sw_exporter_root(const fs::path& library_dir) {
  return library_dir.parent_path().parent_path() / kExporter / kExporter;
}

int run_sw_build(Args& args, const pipeline::Stages& stages, const fs::path& library_dir, std::ostream& out,
                 std::ostream& err, Progress* progress) {
  fs::path package(args.text("package"));
  std::error_code ec;
  if (fs::is_regular_file(package, ec) && package.filename() == "graph.json") {
    package = package.has_parent_path() ? package.parent_path() : fs::path(".");
  }
  if (std::optional<std::string> refused = not_an_export(package)) {
    err << *refused << std::endl;
    return 2;
  }
  if (!fs::is_directory(package / "urdf", ec) || args.flag_or("rebuild", false)) {
    if (!run_exporter(library_dir, {"build", argument(package.string())}, "error: " + kExporter + " build() failed: ",
                      err)) {
      return 1;
    }
  }
  const std::string folder = util::pure_path_text(package);
  const pipeline::Stages hooked = progress != nullptr ? progress->attach(stages) : stages;
  return run_declared(
      args, sw_options(args), "error: " + kExporter + " ingestion failed: ",
      [&](const pipeline::PipelineOptions& options) {
        const ProgressEnd end(progress);
        return pipeline::convert_sw_graph(package, args.text("output"), options, hooked);
      },
      [&](const models::ConversionResult& result) {
        return "Converted SolidWorks package '" + folder + "' -> " + util::pure_path_text(result.urdf_path);
      },
      out, err,
      // A link left without its mesh is a refused input, as the error
      // family's refusals are: 2, not the 1 of a failed build.
      [](const std::exception& e) { return dynamic_cast<const ingest::SwMeshUnreadableError*>(&e) ? 2 : 1; });
}

int run_sw(Args& args, const pipeline::Stages& stages, const fs::path& library_dir, std::ostream& out,
           std::ostream& err) {
  // A path that names nothing is the input's fault, whether or not the
  // exporter is installed to be asked about it.
  std::error_code ec;
  if (!fs::exists(fs::status(args.text("assembly"), ec))) {
    err << "error [input_not_found]: SolidWorks assembly not found: " << util::pure_path_text(args.text("assembly"))
        << std::endl;
    return 2;
  }
  std::vector<std::string> arguments = {"extract", argument(args.text("assembly"))};
  if (const auto sw_out = args.optional_text("sw_out")) arguments.insert(arguments.end(), {"--out", argument(*sw_out)});
  if (args.flag("visible")) arguments.push_back("--visible");
  const auto printed = run_exporter(library_dir, arguments, "error: SolidWorks extraction failed: ", err);
  if (!printed) return 1;
  const std::string package = last_line(*printed);
  if (package.empty()) {
    err << "error: SolidWorks extraction failed: " << kExporter << " printed no package path" << std::endl;
    return 1;
  }
  args.set("package", package);
  args.set("rebuild", true);
  return run_sw_build(args, stages, library_dir, out, err);
}

int cmd_sw_build(Args& args) {
  Progress progress(progress_mode(false), std::cerr);
  return run_sw_build(args, pipeline::default_stages(), util::library_dir(), std::cout, std::cerr, &progress);
}

int cmd_sw(Args& args) { return run_sw(args, pipeline::default_stages(), util::library_dir(), std::cout, std::cerr); }

}  // namespace vantorel::cli
