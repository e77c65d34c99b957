#pragma once
// A generated MoveIt configuration package read by the consumers available
// here (MoveIt itself is not): urdfdom builds the model of the package's
// URDF copy, and every joint, link and group the SRDF names must exist in
// that model, its robot name equal to the URDF's byte for byte (MoveIt
// refuses the pair otherwise); yaml-cpp reads the seven YAML files (the six
// configuration files and moveit.rviz), every limit typed as a double and
// every joint named in them a joint of the model; python3 compiles the six
// launch scripts and finds the robot and package names in their literals.

#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::test_support {

struct MoveItPackageFacts {
  std::string srdf_robot;                  // the SRDF's robot name
  std::vector<std::string> groups;         // its groups, in order
  std::vector<std::string> end_effectors;  // "<group> -> <link>" per end effector
  std::size_t disabled_pairs = 0;
  std::vector<std::string> passive_joints;  // the SRDF's passive joints, in order
  std::vector<std::string> problems;  // one line per disagreement; empty when every check holds
};

// Checks the package at `package_dir` written for `robot_name` (its SRDF and
// URDF copy under config/<robot_name>.*). `urdf` is the description the SRDF
// must match: the package's own copy when empty. Throws std::runtime_error
// when python3 cannot be run.
MoveItPackageFacts check_moveit_package(const std::filesystem::path& package_dir, const std::string& robot_name,
                                        const std::filesystem::path& urdf = {});

}  // namespace vantorel::test_support
