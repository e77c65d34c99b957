#include "test_support/colcon_check.h"

#include <set>

#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::test_support {
namespace fs = std::filesystem;

namespace {
constexpr const char* kColcon = "/usr/bin/colcon";
constexpr const char* kAmentConfig = "/usr/share/ament_cmake/cmake/ament_cmakeConfig.cmake";
}  // namespace

ColconBuild colcon_build(const fs::path& ws_root, const std::vector<std::pair<std::string, std::string>>& env) {
  ColconBuild build;
  if (!fs::exists(kColcon)) {
    build.skipped = "colcon is not installed (Debian package colcon)";
    return build;
  }
  if (!fs::exists(kAmentConfig)) {
    build.skipped = "ament_cmake is not installed (Debian package ament-cmake)";
    return build;
  }
  const std::string path = "/usr/bin:/bin:" + util::get_env("PATH").value_or("");
  const fs::path out_file = ws_root / "colcon.out", err_file = ws_root / "colcon.err";
  std::vector<std::pair<std::string, std::string>> build_env = {
      {"PATH", path}, {"AMENT_PREFIX_PATH", ""}, {"CMAKE_PREFIX_PATH", ""}};
  build_env.insert(build_env.end(), env.begin(), env.end());
  const auto outcome = util::run_process({.program = kColcon,
                                          .args = {"build", "--symlink-install", "--event-handlers",
                                                   "console_direct+"},
                                          .env = build_env,
                                          .stdout_file = out_file,
                                          .stderr_file = err_file,
                                          .working_dir = ws_root,
                                          .timeout_s = 600.0});
  build.output = util::read_text_file(out_file) + util::read_text_file(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  if (!outcome.ok()) build.output += "\n(colcon " + outcome.describe() + ")";
  build.ok = outcome.ok();
  build.install = ws_root / "install";
  return build;
}

std::string ament_prefix_path(const fs::path& install) {
  std::set<std::string> prefixes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(install, ec)) {
    if (entry.is_directory() && fs::exists(entry.path() / "share")) prefixes.insert(entry.path().string());
  }
  std::string out;
  for (const std::string& p : prefixes) out += (out.empty() ? "" : ":") + p;
  return out;
}

}  // namespace vantorel::test_support
