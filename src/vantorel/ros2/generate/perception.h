#pragma once
// The perception package <robot>_perception: the declared sensors carried
// from the simulator onto the ROS 2 graph by ros_gz_bridge's
// parameter_bridge, one GZ_TO_ROS entry per sensor of a known kind on its
// canonical topic (schema::sensor_gz_topic, the topic the navigation and
// SLAM configuration read). Sensors matched to catalogue parts carry their
// simulator blocks in the URDF already; nothing of them is repeated here.

#include <filesystem>
#include <optional>
#include <string>

#include "vantorel/ros2/schema/stack_plan.h"

namespace vantorel::ros2::generate {

// The bridge topic map: the banner, then five lines per sensor of a known
// kind (others are skipped); no final line feed.
std::string ros_gz_bridge_yaml(const schema::StackPlan& plan);

// Writes package.xml, CMakeLists.txt, config/ros_gz_bridge.yaml and
// launch/bridge.launch.py and returns the package root; nothing, and
// nullopt, without declared sensors.
std::optional<std::filesystem::path> generate_perception_package(const schema::StackPlan& plan,
                                                                 const std::filesystem::path& src_root);

}  // namespace vantorel::ros2::generate
