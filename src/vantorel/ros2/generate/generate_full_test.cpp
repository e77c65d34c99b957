// The full workspace: which packages a plan's fields bring, with the
// description exporter and the MoveIt exporter as the neighbours they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "test_support/colcon_check.h"
#include "test_support/ros2_launch_stubs.h"
#include "test_support/test_support.h"
#include "test_support/yaml_check.h"
#include "vantorel/ros2/generate/generate.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::generate {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

// A base with a 0.2 m collision box around its origin and an arm on a hinge.
constexpr const char* kArmUrdf = R"(<robot name="arm">
  <link name="base"><inertial><mass value="1"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><geometry><box size="0.2 0.2 0.2"/></geometry></collision></link>
  <link name="arm"><inertial><mass value="0.5"/><inertia ixx="0.01" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0"/></inertial>
    <collision><origin xyz="0 0 0.2"/><geometry><box size="0.05 0.05 0.4"/></geometry></collision></link>
  <joint name="j_arm" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 0 0.1"/>
    <axis xyz="0 1 0"/><limit lower="-1.5" upper="1.5" effort="5" velocity="1"/></joint>
</robot>
)";

// Both kinds give the same tree with root "base"; only the movable count differs, 1 for REVOLUTE
// and 0 for FIXED. The tests pair either one with the same URDF, whose joint is revolute, so the
// list passed in decides what counts as movable.
std::vector<models::JointPrediction> arm_joints(JointKind kind) {
  models::JointPrediction j;
  j.parent = "base";
  j.child = "arm";
  j.kind = kind;
  if (kind == JointKind::REVOLUTE) j.limits = std::pair{-1.5, 1.5};
  return {j};
}

// A non-empty section, so the plan counts as asking for manipulation. The group names j_arm, the
// joint kArmUrdf declares, which also fits the "j_" + child naming.
const Json kGroups = {{"planning_groups", {{{"name", "arm"}, {"joints", {"j_arm"}}}}}};

// Direct children only, files and folders alike, sorted because directory_iterator promises no
// order.
std::vector<std::string> top_level(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keyed by the path relative to the root, so two snapshots compare equal only when they hold the
// same files with the same bytes.
std::map<std::string, std::string> all_files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = util::read_text_file(e.path());
  }
  return out;
}

// The workspace root after two runs; the second must change no byte.
fs::path generated_twice(const schema::StackPlan& plan, const fs::path& out, const WorkspaceInputs& inputs) {
  const fs::path root = generate_workspace(plan, out, inputs).root;
  // Taken before the second run, which writes into the same folder and would otherwise be compared
  // with itself.
  const auto first = all_files(root);
  generate_workspace(plan, out, inputs);
  EXPECT_EQ(all_files(root), first);
  return root;
}

// One row of the table. Both expected lists must be in std::sort's byte order, where capitals come
// before small letters: "README.md" before "src", and "Rover_perception" before
// "rover_description".
struct Case {
  const char* what;
  schema::StackPlan plan;
  std::optional<std::vector<models::JointPrediction>> joints;
  std::optional<Json> provenance;
  std::vector<std::string> packages;
  std::vector<std::string> root_files;
};

// The smallest plan the full route is tested with. Tests add a section and, where the section has
// a launch stage, append that stage to launch_order as well.
schema::StackPlan named(std::string name) {
  schema::StackPlan plan;
  plan.robot_name = std::move(name);
  plan.launch_order = {"description", "gazebo", "control"};
  return plan;
}

// Runs each plan through the full generator, then checks that the launch file, the parameter files
// and the packaged description refer to just the packages that were written.
TEST(WorkspaceFull, PlanFieldsToPackages) {
  schema::StackPlan sensing = named("rover");
  sensing.perception = {Json{{"sensor", "camera"}, {"mount", "head"}, {"rate_hz", 30.0}}};
  sensing.manipulation = kGroups;
  sensing.launch_order.push_back("moveit");
  // Only the name differs from the sensing plan. The control, bring-up and perception folders keep
  // the capital, while the two exporters' folders are lower-cased.
  schema::StackPlan mixed = sensing;
  mixed.robot_name = "Rover";
  schema::StackPlan rtabmap = named("rover");
  // This plan asks for a "slam" stage, but only slam_toolbox brings a SLAM package, so the launch
  // file must leave the stage out.
  rtabmap.localization = "rtabmap";
  rtabmap.launch_order.push_back("slam");
  schema::StackPlan mapping = named("rover");
  mapping.localization = "slam_toolbox";
  mapping.navigation = Json{{"planner", "navfn"}, {"controller", "dwb"}};
  mapping.perception = {Json{{"sensor", "lidar_2d"}, {"mount", "top"}, {"rate_hz", 10.0}}};
  mapping.launch_order = {"description", "gazebo", "control", "slam", "nav2"};
  // Only the lidar differs from the mapping plan. The navigation package is still expected, and
  // "slam" stays in launch_order although no package backs it.
  schema::StackPlan cloud = mapping;
  cloud.perception = {Json{{"sensor", "lidar_3d"}, {"mount", "mast"}, {"rate_hz", 10.0}}};
  const std::vector<Case> cases = {
      {"navigation and slam_toolbox", mapping, arm_joints(JointKind::REVOLUTE), std::nullopt,
       {"rover_bringup", "rover_control", "rover_description", "rover_navigation", "rover_perception", "rover_slam"},
       {"README.md", "src"}},
      {"a 3D lidar gets no SLAM package", cloud, arm_joints(JointKind::REVOLUTE), std::nullopt,
       {"rover_bringup", "rover_control", "rover_description", "rover_navigation", "rover_perception"},
       {"README.md", "src"}},
      {"plain", named("rover"), arm_joints(JointKind::REVOLUTE), std::nullopt,
       {"rover_bringup", "rover_control", "rover_description"}, {"README.md", "src"}},
      {"sensors and manipulation", sensing, arm_joints(JointKind::REVOLUTE), std::nullopt,
       {"rover_bringup", "rover_control", "rover_description", "rover_moveit_config", "rover_perception"},
       {"README.md", "src"}},
      {"manipulation without a movable joint", sensing, arm_joints(JointKind::FIXED), std::nullopt,
       {"rover_bringup", "rover_control", "rover_description", "rover_perception"}, {"README.md", "src"}},
      {"an empty joint list", named("rover"), std::vector<models::JointPrediction>{}, std::nullopt,
       {"rover_bringup", "rover_control", "rover_description"}, {"README.md", "src"}},
      {"an empty provenance", named("rover"), arm_joints(JointKind::REVOLUTE), Json::object(),
       {"rover_bringup", "rover_control", "rover_description"}, {"NOTICE", "README.md", "src"}},
      {"mixed case", mixed, arm_joints(JointKind::REVOLUTE), std::nullopt,
       {"Rover_bringup", "Rover_control", "Rover_perception", "rover_description", "rover_moveit_config"},
       {"README.md", "src"}},
      {"rtabmap", rtabmap, arm_joints(JointKind::REVOLUTE), std::nullopt,
       {"rover_bringup", "rover_control", "rover_description"}, {"README.md", "src"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for every row: the generator deletes nothing, so a shared one would carry
    // packages of earlier rows into the listings.
    test_support::TempDir tmp;
    const fs::path urdf = tmp.write("in/arm.urdf", kArmUrdf);
    const WorkspaceInputs inputs{.urdf_path = urdf, .joints = c.joints, .retrieval_provenance = c.provenance};
    const Workspace ws = generate_workspace(c.plan, tmp.path() / "out", inputs);
    EXPECT_EQ(top_level(ws.root / "src"), c.packages);
    EXPECT_EQ(top_level(ws.root), c.root_files);
    // Built from the plan's name to keep its case. The MoveIt and description folders below are
    // looked up in lower case, which fits the "Rover" row too.
    const fs::path bringup = ws.root / "src" / (c.plan.robot_name + "_bringup");
    const std::string launch = util::read_text_file(bringup / "launch" / "bringup.launch.py");
    // Only stacks the workspace holds are included.
    const bool moveit = fs::exists(ws.root / "src" / "rover_moveit_config");
    // Comparing two booleans fails in both directions: an include without its package, and a
    // package that is never included.
    EXPECT_EQ(launch.find("move_group.launch.py") != std::string::npos, moveit);
    const bool slam = fs::exists(ws.root / "src" / "rover_slam");
    EXPECT_EQ(launch.find("slam.launch.py") != std::string::npos, slam);
    const bool nav2 = fs::exists(ws.root / "src" / "rover_navigation");
    EXPECT_EQ(launch.find("nav2.launch.py") != std::string::npos, nav2);
    // Only the point-cloud case warns (beside the exporter's own notes).
    const bool warned = std::any_of(ws.warnings.begin(), ws.warnings.end(),
                                    [](const std::string& w) { return w.find("no SLAM package") != std::string::npos; });
    // The rtabmap row has no SLAM package either, but its localization is not slam_toolbox, so no
    // warning is expected there.
    EXPECT_EQ(warned, c.plan.localization == "slam_toolbox" && !slam);
    // Navigation and SLAM name the control package's base frame: the root
    // link "base", not a "base_link" this robot lacks.
    if (nav2) {
      const YAML::Node nav = test_support::load_yaml_file(ws.root / "src" / "rover_navigation" / "config" /
                                                          "nav2_params.yaml");
      // The costmap's name stands twice because Nav2 runs the costmap node in a namespace of the
      // same name.
      EXPECT_EQ(nav["local_costmap"]["local_costmap"]["ros__parameters"]["robot_base_frame"].as<std::string>(), "base");
      EXPECT_EQ(nav["collision_monitor"]["ros__parameters"]["base_frame_id"].as<std::string>(), "base");
    }
    if (slam) {
      const YAML::Node params =
          test_support::load_yaml_file(ws.root / "src" / "rover_slam" / "config" / "slam_toolbox_params.yaml");
      EXPECT_EQ(params["slam_toolbox"]["ros__parameters"]["base_frame"].as<std::string>(), "base");
    }
    // The description's control block names this workspace's control package.
    const std::string packaged = util::read_text_file(ws.root / "src" / "rover_description" / "urdf" / "arm.urdf");
    // The order of these tests matters: the row with an empty joint list gets here, and front() on
    // an empty vector is undefined. Rows without a movable joint are passed over, as they have no
    // control block.
    if (c.joints && !c.joints->empty() && c.joints->front().kind == JointKind::REVOLUTE) {
      EXPECT_NE(packaged.find("$(find " + c.plan.robot_name + "_control)/config/controllers.yaml"), std::string::npos);
    }
    // Spawned 0.1 m box half-height plus the clearance above the ground.
    const std::string gazebo = util::read_text_file(bringup / "launch" / "gazebo.launch.py");
    // The base box reaches from -0.1 to 0.1 around the root. The arm box is centred at 0.1 + 0.2 =
    // 0.3 with half-height 0.2, so its bottom is at 0.1 and the base stays the lowest point.
    // Lifting by 0.1 plus 0.05 of clearance gives 0.15.
    EXPECT_NE(gazebo.find("'-z', '0.15'"), std::string::npos);
  }
}

// A rover with SLAM and Nav2: colcon builds every package, and the bring-up
// starts SLAM, then Nav2, once the last spawner has exited, both followed
// into their own launch files.
TEST(WorkspaceFull, NavigationWorkspaceBuildsAndLaunchesItsStacks) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("in/arm.urdf", kArmUrdf);
  schema::StackPlan plan = named("rover");
  plan.localization = "slam_toolbox";
  plan.navigation = Json{{"planner", "navfn"}, {"controller", "dwb"}, {"behavior_tree", "patrol"}};
  plan.perception = {Json{{"sensor", "lidar_2d"}, {"mount", "top"}, {"rate_hz", 10.0}}};
  plan.launch_order = {"description", "gazebo", "control", "slam", "nav2"};
  const WorkspaceInputs inputs{.urdf_path = urdf, .joints = arm_joints(JointKind::REVOLUTE)};
  const fs::path root = generated_twice(plan, tmp.path() / "out", inputs);

  const test_support::ColconBuild build = test_support::colcon_build(root);
  // When the helper gives a reason for not building, the test ends here, with the rerun comparison
  // already done.
  if (!build.skipped.empty()) GTEST_SKIP() << build.skipped;
  ASSERT_TRUE(build.ok) << build.output;
  // Starts from the installed launch file, not the one in src, so a file the package fails to
  // install would show up here.
  const test_support::LaunchRun run = test_support::run_launch_file(
      build.install / "rover_bringup" / "share" / "rover_bringup" / "launch" / "bringup.launch.py",
      {.ament_prefix_path = test_support::ament_prefix_path(build.install)});
  ASSERT_EQ(run.error, "");
  std::vector<std::string> executables;
  for (const Json& action : run.all_actions()) {
    // The contains test comes before the lookup because reading an absent key of a const Json is
    // not allowed.
    if (action["type"] == "Node" && action.contains("executable")) executables.push_back(action["executable"]);
  }
  // Position of the first match, or the list's size when the name is absent. That is why the
  // ASSERT_LT lines compare with the size: they prove the node is there before its position is
  // used.
  const auto at = [&](const char* exe) {
    return std::find(executables.begin(), executables.end(), exe) - executables.begin();
  };
  ASSERT_LT(at("async_slam_toolbox_node"), static_cast<long>(executables.size())) << run.description.dump(1);
  ASSERT_LT(at("lifecycle_manager"), static_cast<long>(executables.size()));
  // A missing spawner would get the list's size as its position and fail here as well.
  EXPECT_LT(at("spawner"), at("async_slam_toolbox_node"));
  EXPECT_LT(at("async_slam_toolbox_node"), at("controller_server"));
  // Exactly one, so a monitor started twice fails just as a missing one does.
  EXPECT_EQ(std::count(executables.begin(), executables.end(), "collision_monitor"), 1);
}

// Covers the manipulation side: the joint is movable, so the MoveIt package is written and built
// with the others.
TEST(WorkspaceFull, RerunIsByteIdenticalAndTheWorkspaceBuilds) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("in/arm.urdf", kArmUrdf);
  schema::StackPlan plan = named("rover");
  plan.manipulation = kGroups;
  plan.launch_order.push_back("moveit");
  const WorkspaceInputs inputs{.urdf_path = urdf, .joints = arm_joints(JointKind::REVOLUTE)};
  const fs::path root = generated_twice(plan, tmp.path() / "out", inputs);

  const test_support::ColconBuild build = test_support::colcon_build(root);
  if (!build.skipped.empty()) GTEST_SKIP() << build.skipped;
  ASSERT_TRUE(build.ok) << build.output;
  const fs::path moveit_share = build.install / "rover_moveit_config" / "share" / "rover_moveit_config";
  // The MoveIt folder is listed as unfollowed, so its include is checked by the path it names and
  // not by the nodes it would start.
  const test_support::LaunchRun run = test_support::run_launch_file(
      build.install / "rover_bringup" / "share" / "rover_bringup" / "launch" / "bringup.launch.py",
      {.ament_prefix_path = test_support::ament_prefix_path(build.install), .unfollowed = {moveit_share.string()}});
  ASSERT_EQ(run.error, "");
  const Json& actions = run.description["actions"];
  // An ASSERT, because the lines below index actions 3 and 4, and reading past the end of a const
  // Json array is undefined.
  ASSERT_EQ(actions.size(), 5u) << actions.dump(1);
  // The broadcaster, the arm controller, then move_group on its exit.
  const Json& last = actions[4]["args"][0];
  // Action 3 starts a node once its own target exits, and action 4 must refer to that same node by
  // id. Move_group therefore waits for the second spawner, not for the first.
  EXPECT_EQ(last["target_action"]["ref"], actions[3]["args"][0]["on_exit"][0]["id"]);
  EXPECT_EQ(last["on_exit"][0]["args"][0]["args"][0], (moveit_share / "launch" / "move_group.launch.py").string());
}

}  // namespace
}  // namespace vantorel::ros2::generate
