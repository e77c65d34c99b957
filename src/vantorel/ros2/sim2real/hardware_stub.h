#pragma once
// The ros2_control hardware-interface package a user starts the real
// robot's driver from: `<robot>_hardware` in a workspace's src folder, a
// `hardware_interface::SystemInterface` plugin whose joints are the
// simulation's movable joints under the same names ("j_<child>"), with
// read()/write() left as marked stubs. Going from simulator to robot is
// then a change of the description's <hardware><plugin> name only.
//
// Names enter the C++ as escaped literals and the XML escaped, and the
// package folder stays inside the source folder. Where this host's ament
// index lacks hardware_interface, pluginlib or rclcpp the package would
// break every later build of the workspace, so it carries a COLCON_IGNORE
// saying why.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::ros2::sim2real {

// The ROS 2 packages the stub builds against, in the order they are sought.
inline const std::vector<std::string> kStubBuildPackages = {"hardware_interface", "pluginlib", "rclcpp"};

// The first line of the COLCON_IGNORE this generator writes; a marker file
// that starts otherwise is the user's and is never touched.
inline constexpr const char* kColconIgnoreHeader = "# written by vantorel: ";

// "RoverHardware" for "rover", "MyRoverXHardware" for "my-rover_x".
std::string hardware_class_name(const std::string& robot_name);

// Writes package.xml, CMakeLists.txt, <pkg>.xml, include/<pkg>/<pkg>.hpp and
// src/<pkg>.cpp below `src_root`/<robot>_hardware (folders created, files
// replaced, other files left alone) and returns that folder. Throws
// std::invalid_argument for a robot name that is not one identifier (it
// names a C++ namespace and class); file-system errors pass through.
std::filesystem::path generate_hardware_interface_stub(const std::string& robot_name,
                                                       const std::vector<models::JointPrediction>& joints,
                                                       const std::filesystem::path& src_root);

// Whether the package at `package_root` carries a COLCON_IGNORE.
bool stub_is_ignored(const std::filesystem::path& package_root);

}  // namespace vantorel::ros2::sim2real
