#pragma once
// The real inputs the service's benchmarks run: the arm samples, the CAD
// kernel's STEP samples, and one description per shared robot placed at rest
// as a GLB (made once per process).

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"

namespace vantorel::bench {

inline const std::vector<std::filesystem::path>& real_inputs() {
  namespace fs = std::filesystem;
  static const test_support::TempDir dir;
  static const std::vector<fs::path> inputs = [] {
    const fs::path arm = test_support::source_dir() / "examples" / "arm";
    std::vector<fs::path> found = {arm / "arm.glb", arm / "arm.step"};
    for (const char* name : {"screw.step", "linkrods.step"}) {
      const fs::path path = fs::path("/usr/share/opencascade/data/step") / name;
      if (fs::exists(path)) found.push_back(path);
    }
    if (const auto shared = test_support::shared_data_dir()) {
      std::set<std::string> seen;
      for (const auto& robot : test_support::robot_glbs(*shared / "robots", dir.path())) {
        if (seen.insert(fs::relative(robot.urdf, *shared / "robots").begin()->string()).second) {
          found.push_back(robot.glb);
        }
      }
    }
    return found;
  }();
  return inputs;
}

}  // namespace vantorel::bench
