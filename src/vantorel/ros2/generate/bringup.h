#pragma once
// The bring-up package <robot>_bringup of a generated workspace, the
// workspace's README and attribution NOTICE, and the spawn height.
//
// One launch of bringup.launch.py starts the simulator world, the robot
// state publisher and the spawn of the robot at once; after a 3 s settle
// the joint_state_broadcaster spawner; every further controller when the
// previous spawner has exited (a controller spawned before the manager has
// the broadcaster's state interfaces fails to activate); then the autonomy
// stacks in the plan's launch order, so SLAM owns map -> odom before Nav2
// asks for it. description.launch.py and gazebo.launch.py stay usable alone
// for debugging; control.launch.py is the chain on its own, whose spawners
// give up after 30 s without a controller manager. Its manifest depends on
// every package its launch files reach: the description, control,
// simulator and ros2_control plugin packages, the perception bridge and
// each autonomy stage it includes.
//
// The description package is named by exporters::ros2_package_name (the
// robot's lower-cased package stem), the MoveIt package by
// moveit_package_name; the packages of this workspace generator carry the
// robot name as it stands ("Rover": rover_description beside
// Rover_bringup).

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::generate {

// What a package generator wrote, and what a user should know about it.
struct GeneratedPackage {
  std::filesystem::path root;
  std::vector<std::string> warnings;
};

struct BringupOptions {
  std::string urdf_name;              // the URDF's file name in the description package's urdf/
  std::size_t movable_joint_count = 0;
  double spawn_z = 0.0;               // metres; passed as -z only when above 0
  // The autonomy stages ("slam", "nav2", "moveit") whose packages the
  // workspace holds: the bring-up includes only these, never a launch file
  // that is not there. Absent: every stage of the launch order.
  std::optional<std::set<std::string>> stages_written = std::nullopt;
};

// The sensor world (SDF 1.6) for a simulator plugin prefix
// ("ignition-gazebo" or "gz-sim").
std::string sensors_world(std::string_view prefix);

// The spawn node's arguments: -topic robot_description, -name (gz) or
// -entity (classic) and the robot, then -z and the height when above 0.
std::vector<std::string> spawn_arguments(const schema::StackPlan& plan, double spawn_z);

// The autonomy includes of the plan's launch order ("slam", "nav2",
// "moveit"; other stages have no launch file), those of `stages_written`
// when given, one statement each, or the no-op "    pass".
std::string autonomy_includes_src(const schema::StackPlan& plan,
                                  const std::optional<std::set<std::string>>& stages_written = std::nullopt);

// Writes the package and returns its root. Throws the target registry's
// SchemaValidationError for an unsupported (distro, sim) before anything is
// written, and a controller entry's MissingKeyError before any folder
// exists. Warns when planned controllers are left unspawned.
GeneratedPackage generate_bringup_package(const schema::StackPlan& plan, const std::filesystem::path& src_root,
                                          const BringupOptions& options);

// <ws_root>/README.md: how to build and run the workspace, and that no
// check has run on it yet. Returns the path.
std::filesystem::path write_readme(const schema::StackPlan& plan, const std::filesystem::path& ws_root);
std::string readme_text(const schema::StackPlan& plan);

// <ws_root>/NOTICE: the attribution of a retrieved robot model to its
// source repository, file and licence (keys "repo", "rel_path", "license",
// "path", "steering_synthesized"; absent ones "unknown"). Returns the path.
std::filesystem::path write_notice(const Json& retrieval_provenance, const std::filesystem::path& ws_root);
std::string notice_text(const Json& retrieval_provenance, std::string_view ws_folder_name);

// The source repository's address from <checkout>/datasets/<source>/
// manifest.json, where the checkout is VANTOREL_REPO_ROOT (unset or empty:
// unknown) and `dataset_path` begins "datasets/<source>/": the first entry
// whose "dest" is `repo` decides, its "clone_url" without a trailing
// ".git". None when anything is missing, unreadable or not as expected, and
// for a source component that is ".." or a path that is absolute.
std::optional<std::string> resolve_repo_url(std::string_view dataset_path, std::string_view repo);

// The base spawn height that puts the robot's lowest collision point 5 cm
// above the ground: max(0, -lowest z) + 0.05 over the links' collision
// boxes at rest with the base fixed at the origin (MuJoCo, in the physics
// worker), to the millimetre. 0.0 when it cannot be measured (no worker,
// the URDF or a mesh unreadable, no collision geometry). Never throws.
double spawn_height_for_urdf(const std::filesystem::path& urdf_path);

}  // namespace vantorel::ros2::generate
