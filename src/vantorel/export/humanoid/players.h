#pragma once
// The two motion players of a performance package, as Python 3 program
// templates and the text the generator makes of them. Both read the
// package's config/motions.json, sample the chosen motion with their own
// copies of `sample_track` and `joint_angles` (humanoid/motion.h), which
// they must match exactly, clamp each joint to its URDF limits and command
// the joints in the package's order:
// - the trajectory player (driver "ros2_control"), an rclpy node publishing
//   40-cycle JointTrajectory messages at 25 points a second to the joint
//   trajectory controller, on simulation time;
// - the native player (driver "gz"), streaming gz.msgs.Double set-points
//   over gz-transport to Gazebo's own JointPositionController plugins 50
//   times a second, gliding the walk rail forward at the motion's advance.
// Nothing here runs them.

#include <string>
#include <string_view>
#include <vector>

#include "vantorel/export/humanoid/urdf.h"

namespace vantorel::exporters {

// The program templates (trajectory, native), with "__PKG__", "__ROBOT__",
// "__DEFAULT__" and "__RAIL__" inside double-quoted string literals and
// "__JOINTS__" and "__LIMITS__" standing bare.
const std::string& player_py();
const std::string& gz_player_py();

// The joints as a Python list literal, as Python's repr writes it:
// ['j_left_hip_pitch', 'j_torso'].
std::string joint_list_literal(const std::vector<std::string>& joints);

// The limits as a Python dict literal in their order, each bound in Python's
// float repr: {'j_left_knee': [0.0, 2.35]}; "{}" when empty.
std::string limits_literal(const JointLimits& limits);

// scripts/motion_player.py: player_py() with the package name and default
// motion escaped into their string literals and the two literals in place.
// Filled in one pass, so a name holding a placeholder stays as it is.
std::string trajectory_player(std::string_view pkg, std::string_view default_motion,
                              const std::vector<std::string>& joints, const JointLimits& limits);

// scripts/motion_player_gz.py: gz_player_py() filled likewise with the robot
// name, the default motion, the literals and the rail joint (always
// WALK_RAIL_JOINT; it only glides when it is among the joints).
std::string native_player(std::string_view robot_name, std::string_view default_motion,
                          const std::vector<std::string>& joints, const JointLimits& limits);

}  // namespace vantorel::exporters
