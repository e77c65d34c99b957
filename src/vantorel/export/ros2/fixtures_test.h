#pragma once
// Joint records for the ROS 2 text tests.

#include <map>
#include <string>

#include "vantorel/models.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters::testing {

// A joint from "base" to `child` of the given kind.
inline models::JointPrediction joint_to(const std::string& child, models::JointKind kind) {
  return models::JointPrediction{.parent = "base", .child = child, .kind = kind};
}

// The command interface of each joint of a mock-hardware xacro, by name.
inline std::map<std::string, std::string> hardware_commands(const std::string& xacro) {
  const xml::Element root = xml::parse(xacro);
  std::map<std::string, std::string> command;
  for (const auto& joint : root.children.at(0).find("ros2_control")->children) {
    if (joint.tag == "joint") command[*joint.get("name")] = *joint.find("command_interface")->get("name");
  }
  return command;
}

}  // namespace vantorel::exporters::testing
