#pragma once
// Simulator plugins an outside URDF brings that cannot work, or would
// fight ros2_control, in the ROS 2 simulation the workspace targets: they
// are dropped from the model before the workspace is written.
//
// Gazebo Classic's ROS plugins ("libgazebo_ros*") never load in Gazebo Sim
// ("gz"), so every one of them goes there. For Gazebo Classic ("classic")
// the ROS 1 plugins go (camel-case parameters such as robotNamespace or
// topicName, no <ros> block: they do not load in ROS 2), and so do those
// ros2_control takes the place of: drive and odometry plugins, joint-state
// publishers and another ros2_control or ros_control plugin (the
// description exporter writes the one that points at the workspace's
// controllers). Sensors stay; only their plugin goes. A root-level
// <gazebo> block left empty goes too.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::model {

// Removes them from `robot` in place; returns the removed plugins' file
// names in document order.
std::vector<std::string> drop_foreign_plugins(xml::Element& robot, std::string_view sim);

// The same on a URDF file, rewritten (urdf_file_text) only when something
// went. A file that does not parse passes the parser's error.
std::vector<std::string> drop_foreign_plugins_in_file(const std::filesystem::path& urdf, std::string_view sim);

}  // namespace vantorel::ros2::model
