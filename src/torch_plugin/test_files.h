#pragma once
// For the plugin's tests: scratch files named after the running test and the
// process, removed when the test ends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace vantorel::torch_plugin::testing {

struct TempDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("vt_plugin_" + std::to_string(::getpid()) + "_" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempDir() { std::filesystem::create_directories(path); }
  ~TempDir() { std::filesystem::remove_all(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// One checkpoint file inside its own TempDir.
struct TempFile {
  TempDir dir;
  std::filesystem::path path = dir.path / "net.pt";
};

}  // namespace vantorel::torch_plugin::testing
