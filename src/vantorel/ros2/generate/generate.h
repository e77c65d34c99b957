#pragma once
// The workspace generator's entry: a stack plan, and normally a URDF with
// its joints, become the colcon workspace <out_dir>/<robot>_ws/ (src/ with
// one folder per package, README.md at the root). Generation is
// deterministic; a run replaces the files it writes and deletes nothing.
//
// With a plan alone (no URDF or no joints) it writes one skeleton ament
// package per planned package name (the description package when the plan
// names none). With both, the full workspace: the description package (the
// description exporter, its simulator control block pointing at
// <robot>_control), the control and bring-up packages, the perception
// package for declared sensors, the navigation package for a navigation
// section, the SLAM package for slam_toolbox (not for a 3D first lidar,
// with a warning), the MoveIt package for a plan with manipulation and a
// movable joint, the README, and the NOTICE when a retrieval provenance is
// given. The navigation and SLAM frames are the control package's base
// frame; the costmaps' sensor_frame is the link of the description's sensor
// that publishes the scan (sensor_frames.h), with a warning when none does.
// joint_limits.yaml takes the URDF's own velocity and effort. An unsupported simulation target is refused before anything is
// written (SchemaValidationError).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::generate {

struct WorkspaceInputs {
  std::optional<std::filesystem::path> urdf_path = std::nullopt;
  std::optional<std::filesystem::path> mesh_dir = std::nullopt;  // absent: the URDF's folder
  std::optional<std::vector<models::JointPrediction>> joints = std::nullopt;
  std::vector<models::AssemblyPart> parts = {};  // catalogue-matched sensors for the description
  // A retrieved model's index row with "steering_synthesized"; given (an
  // empty object counts), the workspace gets a NOTICE.
  std::optional<Json> retrieval_provenance = std::nullopt;
};

struct Workspace {
  std::filesystem::path root;         // <out_dir>/<robot>_ws
  // One line per thing a user should know: the description exporter's
  // (unresolved meshes, failed copies) and controllers left unspawned.
  std::vector<std::string> warnings;
};

// Validates the plan first (SchemaValidationError, nothing written), then
// writes the workspace. Every other error of the writers passes through;
// nothing is rolled back.
Workspace generate_workspace(const schema::StackPlan& plan, const std::filesystem::path& out_dir,
                             const WorkspaceInputs& inputs = {});

// The skeleton manifest and build file of the stub path.
std::string skeleton_package_xml(std::string_view pkg, std::string_view robot_name);
std::string skeleton_cmakelists(std::string_view pkg);

}  // namespace vantorel::ros2::generate

// The module at large (its place in the map, its rules and what it leans on):
//
// The ROS 2 workspace generator (`vantorel::ros2::generate`): `generate_workspace` (`generate`:
// plan check, `<robot>_ws/` root, the skeleton packages of a plan alone, the full workspace over
// the description and MoveIt exporters), the shared manifest, build file, escaped Python and YAML
// values and contained paths (`texts`), the control package with `controllers.yaml` and
// `joint_limits.yaml` and the one controller rule (`control`), the bring-up package with its
// sensor worlds (`bringup`) and four launch files (`bringup_launch`), the navigation package and
// the one scan rule (`nav2`), the scan's sensor frame off the description's own sensors
// (`sensor_frames`), the SLAM package (`slam`), the perception bridge package
// (`perception`), the mobile-base controller and path-tracking texts (`mobile_control`), the
// minimal motion-planning package (`moveit_stack`), the README and NOTICE (`notice`), the spawn
// height over the physics worker's link boxes (`spawn_height`).
//
// Its place in the module order: the ROS 2 workspace generator: skeleton, control and bring-up
// packages, README and NOTICE, spawn height; over `export`'s escapers and package names,
// `validate`'s link boxes and the contracts.
