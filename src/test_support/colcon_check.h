#pragma once
// A generated colcon workspace built as the release gate builds it:
// `colcon build --symlink-install` in the workspace root, with Debian's
// /usr/bin first on PATH so colcon and ament run on the system python3.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::test_support {

struct ColconBuild {
  std::string skipped;  // why nothing ran (colcon or ament_cmake absent); empty when it ran
  bool ok = false;
  std::string output;   // colcon's standard output and error
  std::filesystem::path install;  // <ws>/install: one prefix per package (colcon's isolated layout)
};

// `env` is laid over the build's own environment (an underlay's
// COLCON_PREFIX_PATH, so the install chains it).
ColconBuild colcon_build(const std::filesystem::path& ws_root,
                         const std::vector<std::pair<std::string, std::string>>& env = {});

// The AMENT_PREFIX_PATH of a colcon install: every package folder of
// `install`, joined by ":".
std::string ament_prefix_path(const std::filesystem::path& install);

}  // namespace vantorel::test_support
