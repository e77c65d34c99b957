#pragma once
// The humanoid performance package: from the export directory of a humanoid
// whose joints carry the skeleton's semantic names (j_left_knee, j_torso),
// the ament package <robot>_perform that spawns it in Gazebo Sim, pins its
// base to the world at the height that stands it on the ground and loops one
// of the canned motions (humanoid/motion.h). Two drivers: "ros2_control" (one
// joint trajectory controller under gz_ros2_control, fed by the trajectory
// player) and "gz" (Gazebo's own JointPositionController per joint, fed over
// gz-transport by the native player). Nothing of ROS 2 or Gazebo runs here.
//
// The pieces live beside this file: the URDF questions (humanoid/urdf.h),
// the pinning and ground lift (humanoid/base.h), the text files
// (humanoid/texts.h) and the players (humanoid/players.h).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/export/humanoid/motion.h"
#include "vantorel/util/json.h"

namespace vantorel::exporters {

// What one generation wrote.
struct PerformancePackage {
  std::filesystem::path path;  // <out_dir>/<pkg> (relative when out_dir is)
  std::string package_name;    // <robot>_perform
  // The driven joints in driving order: the URDF's revolute, continuous and
  // prismatic joints in document order, then the walk rail when added.
  std::vector<std::string> joints;
  std::vector<std::string> motions;  // known_motions()
  bool operator==(const PerformancePackage&) const = default;
};
void to_json(Json& j, const PerformancePackage& package);
void from_json(const Json& j, PerformancePackage& package);

struct PerformanceOptions {
  std::string urdf_name = {};  // the URDF's file name in export_dir; empty: the first *.urdf there
  bool pin_base = true;   // weld the root link to the world at the ground lift
  std::string default_motion = std::string(DEFAULT_MOTION);  // not checked against the library
  std::string driver = "ros2_control";                       // or "gz"
  bool walk = false;      // with pin_base: a forward rail instead of the weld
  double face_yaw = 0.0;  // with pin_base: radians about the vertical
};

// Writes the package under `out_dir` and returns what it wrote. The robot
// name defaults (empty) to the URDF file's stem; it must be one path
// component. Without `urdf_name` the export's *.urdf files are taken in path
// order, the first one used. Everything is read and checked before the
// first file is written; file-system errors while writing pass through and
// leave a partial package. Generating again into the same folder overwrites
// this run's files and deletes nothing.
//
// Throws std::invalid_argument for a driver other than "ros2_control" and
// "gz" ("driver must be 'ros2_control' or 'gz'"), a URDF without movable
// joints ("<file> has no movable joints to perform") or a robot name that is
// not one path component; std::filesystem::filesystem_error (no such file)
// when the export holds no *.urdf; the XML reader's xml::ParseError for a
// URDF that is not well-formed.
// The joints of `joints` that some motion of the library drives, by role and
// side as the players read them (joint_bases_of), in their order: none for
// a robot whose joints carry no humanoid joint names (an arm's j_turret, a
// humanoid's own Left_Knee_Pitch), which a package only stands still.
std::vector<std::string> joints_the_motions_drive(const std::vector<std::string>& joints);

// The robot name generate_performance_package gives the package: `robot_name`,
// or the stem of the URDF it reads when that is empty (its error when the
// export holds none).
std::string performance_robot_name(const std::filesystem::path& export_dir, std::string_view robot_name,
                                   const PerformanceOptions& options = {});

// Throws std::invalid_argument, naming a name that would do, when the
// package name "<robot>_perform" is one no ROS build accepts (a blank, a
// dot, a non-ASCII letter, a leading '_' or '-'). The generator itself takes
// any robot name that is one path component.
void check_performance_package_name(const std::string& robot);

PerformancePackage generate_performance_package(const std::filesystem::path& export_dir,
                                                const std::filesystem::path& out_dir, std::string_view robot_name = "",
                                                const PerformanceOptions& options = {});

}  // namespace vantorel::exporters
