#pragma once
// The ROS 2 description package of one exported URDF: a `<pkg>/` folder that
// builds with ament_cmake and holds a copy of the URDF whose meshes are
// package-local, the meshes themselves, launch files for a standalone viewer,
// for watching a running simulation and for Gazebo, a ros2_control
// configuration with a mock hardware stub, an RViz configuration framed on
// the robot and, for a multirotor, what it needs to fly in Gazebo Sim.
//
// The input URDF is only read: sensor blocks, flight plugins, the
// ros2_control block and package mesh URIs land in the package's copy alone,
// so every other consumer of the exported URDF keeps reading it unchanged.
// An export into a folder that already holds the package writes every file
// again and removes nothing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/export/ros2/robot_box.h"
#include "vantorel/models.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/ros2/schema/wheels.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {

// The six folders every package has, empty ones included (the build file
// installs all six; meshes, empty for a robot drawn in primitives alone,
// and worlds, empty but for a multirotor, only when they are there, so a
// copy that drops empty folders still builds).
inline constexpr std::string_view PACKAGE_DIRS[] = {"urdf", "meshes", "launch", "config", "rviz", "worlds"};

using ros2::schema::DiffDriveWheels;

// The drive wheels of the packaged URDF (its parsed root element) and the
// conversion's joints, or nullopt.
using DetectWheelsFn =
    std::function<std::optional<DiffDriveWheels>(const xml::Element& urdf, const std::vector<models::JointPrediction>&)>;
// The four corner wheels of the packaged URDF (its parsed root element and
// the joints read from it), or nullopt.
using DetectAxlesFn = std::function<std::optional<ros2::schema::AckermannAxles>(
    const xml::Element& urdf, const std::vector<models::JointPrediction>&)>;

// The neighbours the package writer asks, behind one seam: the robot box
// from the physics worker (none when the worker is absent: the camera then
// takes its fallback framing), and the wheel layout, read from the packaged
// URDF by the description reader's four-corner detector (a car whose front
// wheels are steered gets the Ackermann controller) and, failing that, its
// differential-drive detector (no layout: controllers.yaml holds the generic
// layout).
struct Ros2PackageServices {
  RobotBoxFn robot_box = physics_robot_box;
  DetectWheelsFn detect_diff_drive_wheels = ros2::model_from_urdf::detect_diff_drive_wheels;
  DetectAxlesFn detect_ackermann_axles = ros2::model_from_urdf::detect_ackermann_axles;
};

// What a package's URDF copy is handed to once it is written: its path and
// text.
using UrdfWrittenFn = std::function<void(const std::filesystem::path& copy, const std::string& text)>;

struct Ros2PackageOptions {
  // Also splice the ros2_control block into the packaged URDF, so a robot
  // spawned into Gazebo is commanded through config/controllers.yaml.
  bool gazebo_control = false;
  // That block's simulator: "gz" (Gazebo Sim, which the package's Gazebo
  // launch starts) or "classic".
  std::string sim = "gz";
  // The package whose config/controllers.yaml the block names; absent or
  // empty: this package.
  std::optional<std::string> controllers_pkg = std::nullopt;
  // The licence package.xml names; absent or blank: UNSTATED_LICENSE, with
  // a warning that says so.
  std::optional<std::string> license = std::nullopt;
  Ros2PackageServices services = {};
  // Called with the packaged URDF copy's path and text once it is written,
  // before the rest of the package: what reads that copy alone (the MoveIt
  // configuration) may start then.
  UrdfWrittenFn urdf_written = nullptr;
};

// What an export wrote and what it could not do.
struct Ros2Package {
  std::filesystem::path package_dir;
  std::string package_name;
  std::filesystem::path urdf;                 // the packaged URDF copy
  std::vector<std::string> meshes_copied;     // names in meshes/, in claim order
  std::vector<std::string> meshes_unresolved;  // references that name no file, left as written
  std::vector<std::pair<std::string, std::string>> copy_failures;  // name in meshes/, why
  bool multirotor = false;                    // flight plugins and files added
  bool wheels = false;                        // a diff-drive layout was detected
  bool steering = false;                      // an Ackermann layout was detected (then wheels is false)
  std::string fixed_frame;                    // the RViz fixed frame (the root link)
  std::optional<RobotBox> box;                // the robot box the camera is framed on
  // One line per thing a user should know (unresolved references, failed
  // copies, a name search that stopped early).
  std::vector<std::string> warnings;
};

// The stem of a robot's ROS package names: lower-cased ASCII, every run of
// other characters one "_", no "_" at either end, "robot_" in front when it
// would not start with a letter ("Arm-2" gives "arm_2"). The robot's own name
// stays as it is inside the URDF.
std::string ros_package_stem(std::string_view robot_name);

// The description package's name: the stem and "_description" ("Arm-2"
// gives "arm_2_description").
std::string ros2_package_name(std::string_view robot_name);

// The licence a generated package.xml names: `license` trimmed, or
// UNSTATED_LICENSE when it is absent or blank, with a "[WARNING] " line in
// `warnings` saying how to give one.
std::string package_license(const std::optional<std::string>& license, std::vector<std::string>& warnings);

// Throws std::invalid_argument unless the robot name is one path component
// (not empty, ".", ".." nor holding "/" or NUL): the package writers make
// file names of it.
void check_robot_name(std::string_view robot_name);

// Writes the package `ros2_package_name(robot_name)` into `out_dir` (created
// with parents) and returns what was written. `robot_name` must be one path
// component (std::invalid_argument otherwise). `mesh_dir` (need not exist) is
// the conversion's mesh folder: the first mesh search root, and every mesh
// file directly in it is packaged. `parts` feed the sensor blocks (empty: no
// sensor blocks).
//
// Wheel detection failing means no wheels, and a mesh that cannot be copied
// is skipped; every other failure (the URDF unreadable or not UTF-8, a
// folder or file that cannot be written) throws, and what was written stays.
Ros2Package export_ros2_package(const std::filesystem::path& out_dir, std::string_view robot_name,
                                const std::filesystem::path& urdf_path, const std::filesystem::path& mesh_dir,
                                const std::vector<models::JointPrediction>& joints,
                                const std::vector<models::AssemblyPart>& parts = {},
                                const Ros2PackageOptions& options = {});

}  // namespace vantorel::exporters
