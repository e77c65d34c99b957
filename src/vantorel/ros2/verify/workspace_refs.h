#pragma once
// What a packaged ROS 2 tool would refuse in a workspace, found without
// one: the static stage's name checks beside its file checks.
//
// - Every URDF under src/ is read by urdfdom (one root, every link reached,
//   every joint's links present), and the joints its ros2_control block
//   names are joints of that same file.
// - The robot description is the first src/<robot>_description/urdf/*.urdf
//   in name order (else the first src/*_description/urdf/*.urdf). Against
//   its joints and links: every joint a YAML file names ("joints",
//   "*_wheel_names", "*_wheels_names", "joint_names" values; the keys of a
//   "joint_limits" or "initial_positions" mapping) and every joint and link
//   an SRDF names; every frame a YAML file names (a "*_frame", "*_frame_id"
//   or "frame_id" text) is a link of it or a frame the stacks publish (map,
//   odom, world, earth).
// - Every dependency a src/*/package.xml declares is a package of the
//   workspace, of the host's ament index (AMENT_PREFIX_PATH, and /usr where
//   Debian installs its ROS packages) or of the target distribution's known
//   packages (data/ros2/distro_packages.json).
// - A workspace with no robot description is a skeleton: that is a
//   problem too, since nothing of the robot could be checked.
//
// Each problem names the file (relative to src/) and the name. A YAML or
// SRDF file that does not parse is a problem; the file checks report
// manifests that do not parse. Read errors reach the caller.

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// Frames that no robot description holds but the stacks put into TF.
inline const std::set<std::string>& stack_frames() {
  static const std::set<std::string> frames = {"earth", "map", "odom", "world"};
  return frames;
}

struct WorkspaceReferences {
  std::vector<std::string> problems;
  // {"description": "<pkg>/urdf/<file>" or null, "urdfs_checked": [{"urdf",
  // "urdfdom"}], "joint_references", "frame_references", "dependencies"}.
  Json evidence;
};

WorkspaceReferences check_workspace_references(const std::filesystem::path& ws_dir, const schema::StackPlan& plan);

// The frames the workspace's Nav2 parameter file
// (src/<robot>_navigation/config/nav2_params.yaml) names, as (where, frame)
// in file order; empty without that file or when it is no YAML.
std::vector<std::pair<std::string, std::string>> nav2_frames(const std::filesystem::path& ws_dir,
                                                             const std::string& robot_name);

// The known packages of a target distribution; empty for one the registry
// does not list.
const std::set<std::string>& distro_packages(const std::string& distro);

}  // namespace vantorel::ros2::verify
