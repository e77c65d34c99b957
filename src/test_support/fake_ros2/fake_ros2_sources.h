#pragma once
// The files of the fake graph's underlay package, by path inside the
// package's source folder.

#include <string>
#include <vector>

namespace vantorel::test_support::fake_ros2 {

struct SourceFile {
  std::string path;
  std::string text;
  bool executable = false;
};

// bin/ros2, bin/gz, bin/ign and the graph module; `site` is the Python
// folder below the install prefix (lib/python3.X/site-packages).
std::vector<SourceFile> cli_sources(const std::string& site);
// rclpy and the message packages, below python/.
std::vector<SourceFile> client_library_sources();

}  // namespace vantorel::test_support::fake_ros2
