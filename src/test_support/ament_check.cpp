/*
 * Configures, builds and installs a package by running cmake three times, stopping at the first
 * step that fails. The outcome, including which step failed and what it printed, is returned in an
 * AmentBuild, and ament_warnings later filters the configure output kept there. Missing
 * prerequisites are reported as a skip before anything is written to the work directory.
 */
#include "test_support/ament_check.h"

#include <sstream>

#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::test_support {
namespace fs = std::filesystem;

namespace {

constexpr const char* kAmentConfig = "/usr/share/ament_cmake/cmake/ament_cmakeConfig.cmake";
constexpr const char* kPython = "/usr/bin/python3";
// Applies to each cmake run separately, so the three steps together may take up to 900 seconds.
constexpr double kStepSeconds = 300.0;

// Runs cmake with `args`; its output (standard output then error) into `out`.
bool run_cmake(const std::vector<std::string>& args, const fs::path& work, const std::string& step,
               std::string& out) {
  // The step name keeps the logs of the three runs apart. `work` must already exist here.
  const fs::path stdout_file = work / (step + ".out"), stderr_file = work / (step + ".err");
  const auto outcome = util::run_process({.program = "cmake",
                                          .args = args,
                                          .stdout_file = stdout_file,
                                          .stderr_file = stderr_file,
                                          .timeout_s = kStepSeconds});
  out = util::read_text_file(stdout_file) + util::read_text_file(stderr_file);
  // Added after the log files are read, since that assignment replaces `out`. A step that printed
  // nothing still leaves an explanation.
  if (!outcome.ok()) out += "\n(cmake " + outcome.describe() + ")";
  return outcome.ok();
}

}  // namespace

AmentBuild ament_build(const fs::path& package_dir, const fs::path& work) {
  AmentBuild build;
  if (!fs::exists(kAmentConfig)) {
    build.skipped = "ament_cmake is not installed (Debian package ament-cmake)";
    return build;
  }
  if (!fs::exists(kPython)) {
    build.skipped = std::string(kPython) + " is absent";
    return build;
  }
  // Needed before the first run, whose log files go directly into this directory.
  fs::create_directories(work);
  const fs::path binary = work / "build";
  // Set before any step runs, so it is filled in after a failure too, but stays empty after a
  // skip.
  build.prefix = work / "install";
  if (!run_cmake({"-S", package_dir.string(), "-B", binary.string(), "-G", "Ninja",
                  "-DCMAKE_INSTALL_PREFIX=" + build.prefix.string(), std::string("-DPython3_EXECUTABLE=") + kPython},
                 work, "configure", build.configure_output)) {
    build.failed_step = "configure";
    // Configure writes to its own field, so its text is copied to where callers look for the
    // failing step's output.
    build.output = build.configure_output;
    return build;
  }
  if (!run_cmake({"--build", binary.string()}, work, "build", build.output)) {
    build.failed_step = "build";
    return build;
  }
  // Overwrites the build step's text in `output`; after full success that field holds the install
  // step's output.
  if (!run_cmake({"--install", binary.string()}, work, "install", build.output)) {
    build.failed_step = "install";
    return build;
  }
  build.ok = true;
  return build;
}

// Picks single lines, case-sensitively and in their original order. The indented text CMake prints
// below a "CMake Warning" line is not included. A skipped build has no configure output and gives
// an empty result.
std::string ament_warnings(const AmentBuild& build) {
  std::istringstream lines(build.configure_output);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("WARNING") != std::string::npos || line.find("CMake Warning") != std::string::npos) {
      found += line + "\n";
    }
  }
  return found;
}

}  // namespace vantorel::test_support
