#pragma once
// The MoveIt 2 configuration package of a robot, `<stem>_moveit_config/`
// beside its description package: the SRDF with planning groups, named
// poses, end effectors and adjacent-link exclusions, the solver, planner,
// limit and controller files, a copy of the description package's URDF with
// mock hardware, six launch scripts and an RViz configuration. Everything is
// derived from the final joint list and the packaged URDF text, nothing from
// the CAD source, so every input path yields the same kind of package.
//
// The module's public names: export_moveit_config (here),
// build_planning_groups (moveit/groups.h) and generate_srdf (moveit/srdf.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/export/moveit/groups.h"  // IWYU pragma: export
#include "vantorel/export/moveit/srdf.h"    // IWYU pragma: export
#include "vantorel/export/ros2/robot_box.h"
#include "vantorel/models.h"

namespace vantorel::exporters {

// The neighbour the package writer asks: the robot box that frames the
// camera, measured on the URDF as first exported (its mesh references
// resolve as written; the package copy's package:// URIs resolve only in a
// sourced workspace). None without the physics worker: the camera then
// takes its fallback framing.
struct MoveItServices {
  RobotBoxFn robot_box = physics_robot_box;
};

// The MoveIt package's name: the robot's ROS package stem (ros2/package.h)
// and "_moveit_config", so it sits beside `ros2_package_name` of the same
// robot ("Arm-2" gives "arm_2_moveit_config").
std::string moveit_package_name(std::string_view robot_name);

// Writes the package into `out_dir` and returns its folder, or nullopt,
// creating nothing, when no joint is movable. `robot_name` names the SRDF
// and URDF copy (config/<robot_name>.srdf, .urdf) and is the launch
// scripts' robot; it must be one path component (std::invalid_argument
// otherwise). `urdf_text` is the description package's URDF (mesh URIs
// rewritten; absent and empty alike mean none): it is copied with the mock
// hardware, names the SRDF's robot (MoveIt wants the two names byte-equal;
// the caller's name otherwise), gives the RViz fixed frame (its root link,
// else "base_link"), the joint limits and, where it bounds a joint on both
// sides, the range the SRDF's named poses are taken in. `urdf_path` is the URDF as first
// exported, used for the robot box alone.
//
// Files are written in a fixed order (SRDF, the six configuration files,
// the URDF copy, moveit.rviz, package.xml, CMakeLists.txt, the launch
// scripts), each replacing a file of its name; nothing is removed, so a
// URDF copy of an earlier run stays. A failure throws, leaving the files
// written before it. package.xml names `license` (package_license: the
// unstated licence when absent; its warning is the description package's).
std::optional<std::filesystem::path> export_moveit_config(
    std::string_view robot_name, const std::vector<models::JointPrediction>& joints,
    const std::filesystem::path& out_dir, const std::optional<std::string>& urdf_text = std::nullopt,
    const std::optional<std::filesystem::path>& urdf_path = std::nullopt, const MoveItServices& services = {},
    const std::optional<std::string>& license = std::nullopt);

}  // namespace vantorel::exporters
