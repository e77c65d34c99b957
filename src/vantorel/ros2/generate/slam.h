#pragma once
// The SLAM package <robot>_slam: slam_toolbox's asynchronous node in 2D
// mapping mode, which owns the map frame and map -> odom. Only slam_toolbox
// is written; "rtabmap", "amcl" or no localisation get no package. It
// listens on the navigation package's scan rule (scan_source), the topic
// the perception bridge publishes the lidar on, and takes its maximum range
// from the lidar's declared range, else a seeded 12 m.
//
// slam_toolbox reads laser scans only: when the plan's first lidar is 3D
// (a point cloud) no package is written, and the caller is told why.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/generate/nav2.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::generate {

inline constexpr double kSeededMaxLaserRange = 12.0;

struct SlamParams {
  // Without its leading slash; given (even empty), it replaces the scan rule.
  std::optional<std::string> scan_topic = std::nullopt;
  // Metres; absent or zero: the lidar's range_m, else the seeded 12.0.
  std::optional<Json> max_range_m = std::nullopt;
  std::string base_frame = std::string(kDefaultBaseFrame);
};

// The whole slam_toolbox_params.yaml, no final line feed. Throws
// std::invalid_argument for a perception entry that is not an object.
std::string slam_toolbox_params_yaml(const schema::StackPlan& plan, const SlamParams& params = {});

// launch/slam.launch.py of the package `pkg`.
std::string slam_launch_py(std::string_view pkg);

// Whether the package is written: localisation "slam_toolbox" and no 3D
// first lidar.
bool wants_slam_package(const schema::StackPlan& plan);

struct SlamPackage {
  std::optional<std::filesystem::path> root;  // absent: nothing written
  std::vector<std::string> warnings;          // why a planned slam_toolbox was not written
};

// Writes package.xml, CMakeLists.txt, config/slam_toolbox_params.yaml and
// launch/slam.launch.py (in this order) under <src_root>/<robot>_slam.
SlamPackage generate_slam_package(const schema::StackPlan& plan, const std::filesystem::path& src_root,
                                  std::string_view base_frame = kDefaultBaseFrame);

}  // namespace vantorel::ros2::generate
