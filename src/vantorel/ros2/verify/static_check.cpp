/*
 * Judges a workspace from its files alone, without building it, and returns a verdict with the
 * single stage "static". The packages are listed first; each one's manifest and CMakeLists.txt are
 * checked, and its launch files are collected. All launch files then go to one Python process, and
 * the answers are sorted back to their packages by index. Problems from the references between
 * files come last. The stage passes only when no problem text was gathered, while unreadable files
 * and a failing interpreter run are thrown as exceptions.
 */
#include "vantorel/ros2/verify/static_check.h"

#include <algorithm>
#include <stdexcept>

#include "vantorel/ros2/verify/executor.h"
#include "vantorel/ros2/verify/workspace_refs.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

// In seconds, for the one process that compiles all launch files together, not for each file.
constexpr double kCompileTimeoutS = 120.0;

// Compiles each file named on the command line as a whole module and prints
// a JSON list: null for a file that compiles, str(SyntaxError) otherwise.
constexpr const char* kCompileScript =
    "import json, sys\n"
    "out = []\n"
    "for path in sys.argv[1:]:\n"
    "    with open(path, encoding='utf-8') as f:\n"
    "        source = f.read()\n"
    "    try:\n"
    "        compile(source, path, 'exec')\n"
    "        out.append(None)\n"
    "    except SyntaxError as e:\n"
    "        out.append(str(e))\n"
    "sys.stdout.write(json.dumps(out))\n";

struct LaunchFile {
  std::size_t package;  // index into the package list
  std::string label;    // "<dir>/launch/<file>"
  fs::path path;
};

std::vector<LaunchFile> launch_files_of(std::size_t index, const std::string& name, const fs::path& pkg_dir) {
  std::vector<LaunchFile> files;
  std::error_code ec;
  // A package without launch files is normal and adds no problem.
  if (!fs::is_directory(pkg_dir / "launch", ec)) return files;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(pkg_dir / "launch")) {
    const std::string file = entry.path().filename().string();
    if (file.ends_with(".launch.py")) names.push_back(file);
  }
  // Directory order is not defined; sorted names keep the problem text the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& file : names) {
    const fs::path path = pkg_dir / "launch" / file;
    // Read as UTF-8 text, as the compiler will; anything else is the caller's error.
    if (!util::is_valid_utf8(util::read_text_file(path))) {
      throw std::runtime_error(path.string() + ": launch file is not valid UTF-8 text");
    }
    files.push_back({index, name + "/launch/" + file, path});
  }
  return files;
}

// One problem text per launch file, empty for a file that compiles.
std::vector<std::string> compile_problems(const std::vector<LaunchFile>& files, const fs::path& ws_dir) {
  // Runs parallel to `files`: entry i belongs to file i, and an empty text means that it compiled.
  std::vector<std::string> problems(files.size());
  // Without launch files no interpreter is started, so such a workspace can be checked on a
  // machine without Python.
  if (files.empty()) return problems;
  const std::string python = util::get_env("VANTOREL_PYTHON").value_or("python3");
  std::vector<std::string> cmd = {python, "-c", kCompileScript};
  // The process runs inside the workspace, so a relative path would be resolved from there:
  // out/ws/src/a would be looked for as out/ws/out/ws/src/a.
  for (const LaunchFile& file : files) cmd.push_back(fs::absolute(file.path).string());
  SubprocessExecutor executor;
  const ExecResult result = executor.run(cmd, fs::is_directory(ws_dir) ? ws_dir : fs::current_path(), kCompileTimeoutS);
  // 127 is the usual code for a command that was not found. Each file is then reported as a
  // problem, so launch files that nobody compiled cannot pass the check.
  if (result.returncode == 127) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      problems[i] = files[i].label + ": not compiled (no Python interpreter '" + python + "': " + result.stderr_text + ")";
    }
    return problems;
  }
  const Json answers = util::json_loads(result.stdout_text, false);
  // The answers carry no file names and are matched by position alone. A list of another length
  // could put an error on the wrong file, so it is refused as a whole.
  if (!result.ok() || !answers.is_array() || answers.size() != files.size()) {
    throw std::runtime_error("'" + python + "' could not compile the launch files: " +
                             util::clip_text(result.combined_output(), 2000));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A null leaves the entry empty. For two files and the answer [null, "invalid syntax"], only
    // the second gets a text.
    if (answers[i].is_string()) problems[i] = files[i].label + ": invalid Python (" + answers[i].get<std::string>() + ")";
  }
  return problems;
}

}  // namespace

std::vector<std::string> discover_packages(const fs::path& src_root, const schema::StackPlan& plan) {
  std::vector<std::string> names;
  std::error_code ec;
  if (fs::is_directory(src_root, ec)) {
    for (const auto& entry : fs::directory_iterator(src_root)) {
      // Loose files directly under src are not packages and are skipped.
      if (entry.is_directory(ec)) names.push_back(entry.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  // What is on disk goes before the plan, so a package that only the plan names is not checked
  // here once src holds any folder.
  if (!names.empty()) return names;
  if (!plan.packages.empty()) return plan.packages;
  // Keeps the list from being empty. With no folders and no planned packages, this one name still
  // leads to "missing package.xml", where an empty list would have nothing to fail on.
  return {plan.robot_name + "_description"};
}

schema::VerdictReport verify_stub(const fs::path& ws_dir, const schema::StackPlan& plan) {
  const fs::path src_root = ws_dir / "src";
  const std::vector<std::string> packages = discover_packages(src_root, plan);
  std::vector<Json> entries;
  // Kept apart for each package because the launch results come later; the final text can then
  // list a package's manifest problems and its launch problems together.
  std::vector<std::vector<std::string>> manifest_problems(packages.size());
  std::vector<LaunchFile> launch_files;
  std::error_code ec;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const std::string& name = packages[i];
    const fs::path pkg_dir = src_root / name;
    const bool has_manifest = fs::exists(pkg_dir / "package.xml", ec);
    const bool has_cmake = fs::exists(pkg_dir / "CMakeLists.txt", ec);
    Json entry = {{"package", name}, {"package_xml", has_manifest}, {"cmakelists", has_cmake}};
    if (!has_manifest) {
      manifest_problems[i].push_back(name + ": missing package.xml");
    } else {
      // Only a parse error becomes a problem of the package; an error while reading the file goes
      // to the caller. The key package_xml_parses is left out when there is no manifest, so absent
      // and false mean different things.
      try {
        xml::parse(util::read_text_file(pkg_dir / "package.xml"));
        entry["package_xml_parses"] = true;
      } catch (const xml::ParseError& error) {
        entry["package_xml_parses"] = false;
        manifest_problems[i].push_back(name + ": package.xml does not parse (" + error.what() + ")");
      }
    }
    if (!has_cmake) manifest_problems[i].push_back(name + ": missing CMakeLists.txt");
    entries.push_back(std::move(entry));
    // `i` is stored in each file and is the only link back to its package after the lists are
    // joined.
    for (LaunchFile& file : launch_files_of(i, name, pkg_dir)) launch_files.push_back(std::move(file));
  }
  // Called once, after the loop, so Python starts at most once however many packages there are.
  const std::vector<std::string> launch_problems = compile_problems(launch_files, ws_dir);

  std::vector<std::string> problems;
  Json checked = Json::array();
  for (std::size_t i = 0; i < packages.size(); ++i) {
    problems.insert(problems.end(), manifest_problems[i].begin(), manifest_problems[i].end());
    bool launch_ok = true;
    for (std::size_t f = 0; f < launch_files.size(); ++f) {
      // Leaves only the failed files of package i, still in name order.
      if (launch_files[f].package != i || launch_problems[f].empty()) continue;
      launch_ok = false;
      problems.push_back(launch_problems[f]);
    }
    // Also true for a package that has no launch files.
    entries[i]["launch_files_valid_python"] = launch_ok;
    // The entry is complete only now, and after the move it must not be used again.
    checked.push_back(std::move(entries[i]));
  }
  WorkspaceReferences references = check_workspace_references(ws_dir, plan);
  problems.insert(problems.end(), references.problems.begin(), references.problems.end());
  schema::GateCheck check;
  check.stage = "static";
  // Decided after every source has added its problems; a source added below this line would not
  // count.
  check.passed = problems.empty();
  check.evidence = Json{{"packages_checked", std::move(checked)}, {"references", std::move(references.evidence)}};
  if (check.passed) {
    check.message = "static check passed";
  } else {
    // The class is the same for every kind of problem, even a missing CMakeLists.txt; the message
    // tells them apart.
    check.taxonomy_class = "xacro/parse";
    // Joined without a trailing separator, as in "a: missing package.xml; a: missing
    // CMakeLists.txt".
    for (std::size_t i = 0; i < problems.size(); ++i) check.message += (i ? "; " : "") + problems[i];
  }
  return {.robot_name = plan.robot_name, .checks = {std::move(check)}};
}

}  // namespace vantorel::ros2::verify
