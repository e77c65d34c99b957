#pragma once
// A URDF text judged by urdfdom, the parser robot_state_publisher, MoveIt
// and the Gazebo integrations build their model with: what it refuses (a
// second root link, a joint whose parent or child link does not exist, XML
// it cannot read) would stop the robot's bring-up, so the release gate
// refuses it before anything is built. urdfdom reports through
// console_bridge; its messages are caught for the answer instead of going
// to the process's standard error.

#include <string>

namespace vantorel::ros2::verify {

struct UrdfdomVerdict {
  bool ok = false;
  // urdfdom's error lines joined by " / " (empty when it said nothing).
  std::string error;
};

UrdfdomVerdict urdfdom_verdict(const std::string& urdf_text);

}  // namespace vantorel::ros2::verify
