#pragma once
// A generated ROS 2 package built as a ROS 2 machine builds it: Debian's
// ament_cmake configures it (parsing and checking package.xml with
// catkin_pkg), then it is built and installed into a prefix of its own. The
// project's Debian python3 runs ament's scripts, never an interpreter that
// happens to come first on PATH.

#include <filesystem>
#include <string>

namespace vantorel::test_support {

struct AmentBuild {
  std::string skipped;           // why nothing ran (cmake or ament_cmake absent); empty when it ran
  bool ok = false;               // configured, built and installed
  std::string failed_step;       // "configure", "build" or "install" when not ok
  std::string configure_output;  // the configure step's standard output and error
  std::string output;            // the failing step's standard output and error
  std::filesystem::path prefix;  // the install prefix (<work>/install)
};

// Configures `package_dir` in <work>/build with Ninja, builds it and installs
// it into <work>/install. Throws std::runtime_error when cmake cannot be
// started.
AmentBuild ament_build(const std::filesystem::path& package_dir, const std::filesystem::path& work);

// The configure output's lines that warn (catkin_pkg's "WARNING: ...", CMake's
// "CMake Warning"), joined; empty when there are none.
std::string ament_warnings(const AmentBuild& build);

}  // namespace vantorel::test_support
