#pragma once
// The navigation package <robot>_navigation: Nav2's parameter file and a
// launch file that starts the lifecycle-managed Nav2 servers itself. Values
// the planner derived from the robot model (footprint and inflation radius,
// top speed, wheelbase, planner and controller, task kind) come from the
// plan's navigation section; every other value is a seeded default, and
// the file's header says so. No map server or localisation runs here: the
// map frame and map -> odom come from SLAM.
//
// One scan rule (`scan_source`): the plan's first lidar, on the topic the
// perception bridge publishes it on. The costmaps, the collision monitor
// and SLAM all listen there. A first lidar that is 3D arrives as a point
// cloud, so the costmaps read it as PointCloud2 and the collision monitor
// as "pointcloud"; SLAM, which reads only laser scans, is then not written.
//
// The robot's base frame (costmaps, collision monitor) is the caller's:
// the workspace passes the control package's rule (the single root link,
// else "base_link"), so an uploaded robot's costmaps find their frame. So
// is the scan's sensor_frame: the workspace passes the link of the sensor
// that publishes the scan (sensor_frames.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantorel/ros2/schema/stack_plan.h"

namespace vantorel::ros2::generate {

inline constexpr double kDefaultFootprintRadius = 0.3;
inline constexpr double kDefaultMaxVel = 0.5;
inline constexpr std::string_view kDefaultScanFrame = "base_scan";
inline constexpr std::string_view kDefaultBaseFrame = "base_link";

struct ScanSource {
  std::string topic;  // "<mount>/<sensor>" or "scan"; no leading slash
  std::string frame;  // always kDefaultScanFrame; the workspace passes the sensor's own (sensor_frames.h)
  bool point_cloud = false;  // the first lidar is a "lidar_3d"
};

// The first perception entry whose sensor is "lidar_2d" or "lidar_3d" (an
// absent or empty mount reads "sensor"); "scan" without one. Throws
// std::invalid_argument for a perception entry that is not an object.
ScanSource scan_source(const schema::StackPlan& plan);

// The whole nav2_params.yaml, no final line feed; the all-default document
// for a plan without navigation. Throws std::invalid_argument for a
// navigation section that is not an object, or a footprint radius or
// wheelbase that is not a number.
std::string nav2_params_yaml(const schema::StackPlan& plan, std::string_view base_frame = kDefaultBaseFrame,
                             std::string_view scan_frame = kDefaultScanFrame);

// launch/nav2.launch.py of the package `pkg`.
std::string nav2_launch_py(std::string_view pkg);

// Whether the plan asks for the package (a non-empty navigation section).
bool wants_nav2_package(const schema::StackPlan& plan);

// Writes package.xml, CMakeLists.txt, config/nav2_params.yaml and
// launch/nav2.launch.py (in this order) under <src_root>/<robot>_navigation
// and returns that folder; nothing, and nullopt, without navigation.
std::optional<std::filesystem::path> generate_nav2_package(const schema::StackPlan& plan,
                                                           const std::filesystem::path& src_root,
                                                           std::string_view base_frame = kDefaultBaseFrame,
                                                           std::string_view scan_frame = kDefaultScanFrame);

}  // namespace vantorel::ros2::generate
