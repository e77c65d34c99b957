// The bring-up's launch files run against stand-ins of the ROS 2 launch
// modules, with package share folders looked up in the ament index of a
// workspace that colcon built: description (the description exporter),
// control and bring-up packages, and skeleton packages standing in for the
// stacks and simulator packages the launch files name.

#include <gtest/gtest.h>

#include "test_support/colcon_check.h"
#include "test_support/hinge_robot.h"
#include "test_support/ros2_launch_stubs.h"
#include "test_support/test_support.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/ros2/generate/bringup.h"
#include "vantorel/ros2/generate/control.h"
#include "vantorel/ros2/generate/generate.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::generate {
namespace {

namespace fs = std::filesystem;
using test_support::LaunchRun;
using test_support::LaunchRunOptions;

std::vector<models::JointPrediction> hinge_joints(models::JointKind kind) {
  models::JointPrediction a;
  a.parent = "base";
  a.child = "arm";
  a.kind = kind;
  models::JointPrediction b;
  b.parent = "arm";
  b.child = "tip";
  return {a, b};
}

// A built workspace of `plan`: skeletons of `stand_ins`, then the
// description, control and bring-up packages.
struct BuiltWorkspace {
  test_support::TempDir tmp;
  fs::path root;
  std::string skipped;
  std::string prefixes;
  std::vector<std::string> warnings;

  BuiltWorkspace(schema::StackPlan plan, const std::vector<std::string>& stand_ins, models::JointKind kind,
                 double spawn_z) {
    schema::StackPlan skeletons = plan;
    skeletons.packages = stand_ins;
    root = generate_workspace(skeletons, tmp.path()).root;
    const fs::path src = root / "src";
    const fs::path urdf = tmp.write("in/rover.urdf", test_support::hinge_robot_urdf("revolute", plan.robot_name));
    const auto joints = hinge_joints(kind);
    exporters::Ros2PackageOptions options;
    options.gazebo_control = true;
    options.sim = plan.sim;
    options.controllers_pkg = plan.robot_name + "_control";
    options.services.robot_box = exporters::no_robot_box;
    exporters::export_ros2_package(src, plan.robot_name, urdf, urdf.parent_path(), joints, {}, options);
    generate_control_package(plan, src, joints);
    warnings = generate_bringup_package(plan, src,
                                        {.urdf_name = "rover.urdf",
                                         .movable_joint_count = movable_count(joints),
                                         .spawn_z = spawn_z})
                   .warnings;
    const test_support::ColconBuild build = test_support::colcon_build(root);
    skipped = build.skipped;
    if (!skipped.empty()) return;
    EXPECT_TRUE(build.ok) << build.output;
    prefixes = test_support::ament_prefix_path(build.install);
  }

  fs::path share(const std::string& pkg) const { return root / "install" / pkg / "share" / pkg; }

  LaunchRun run(const std::string& file, LaunchRunOptions options = {}) const {
    options.ament_prefix_path = prefixes;
    LaunchRun run = test_support::run_launch_file(share("rover_bringup") / "launch" / file, options);
    EXPECT_EQ(run.error, "") << file;
    return run;
  }
};

std::vector<Json> of_type(const LaunchRun& run, const std::string& type) {
  std::vector<Json> out;
  for (const Json& a : run.all_actions()) {
    if (a["type"] == type) out.push_back(a);
  }
  return out;
}

const Json& top(const LaunchRun& run, std::size_t i) { return run.description["actions"].at(i); }

TEST(BringupLaunch, GzBringupChainsSpawnersThenAutonomy) {
  schema::StackPlan plan;
  plan.robot_name = "rover";
  plan.controllers = {Json{{"name", "arm_controller"},
                           {"type", "joint_trajectory_controller/JointTrajectoryController"},
                           {"joints", {"j_arm"}}},
                      Json{{"name", "grip_controller"}, {"type", "forward_command_controller/X"}}};
  plan.perception = {Json{{"sensor", "lidar_2d"}, {"mount", "base_scan"}, {"rate_hz", 5.0}}};
  plan.launch_order = {"description", "gazebo", "control", "slam", "nav2"};
  const BuiltWorkspace ws(plan, {"rover_slam", "rover_navigation", "rover_perception"}, models::JointKind::REVOLUTE,
                          0.17);
  if (!ws.skipped.empty()) GTEST_SKIP() << ws.skipped;

  const LaunchRun run = ws.run("bringup.launch.py");
  ASSERT_EQ(run.description["actions"].size(), 7u) << run.description.dump(1);
  EXPECT_EQ(top(run, 0)["type"], "DeclareLaunchArgument");
  EXPECT_EQ(top(run, 0)["args"][0], "gz_args");
  const Json& gazebo = top(run, 1);
  EXPECT_EQ(gazebo["launch_arguments"][0][0], "gz_args");
  EXPECT_EQ(gazebo["launch_arguments"][0][1]["type"], "LaunchConfiguration");
  // The bridge include at once.
  EXPECT_EQ(top(run, 2)["args"][0]["args"][0], (ws.share("rover_perception") / "launch" / "bridge.launch.py").string());
  // The broadcaster after 3 s, then each controller on the previous exit,
  // then SLAM and Nav2 in launch order on the last spawner's exit.
  const Json& timer = top(run, 3);
  EXPECT_EQ(timer["type"], "TimerAction");
  EXPECT_EQ(timer["period"], 3.0);
  const Json& broadcaster = timer["actions"][0];
  EXPECT_EQ(broadcaster["arguments"], Json::array({"joint_state_broadcaster"}));
  Json previous = broadcaster;
  for (std::size_t k = 0; k < 2; ++k) {
    const Json& handler = top(run, 4 + k)["args"][0];
    EXPECT_EQ(handler["type"], "OnProcessExit");
    EXPECT_EQ(handler["target_action"]["ref"], previous["id"]);
    EXPECT_EQ(handler["on_exit"][0]["arguments"][0], k == 0 ? "arm_controller" : "grip_controller");
    previous = handler["on_exit"][0];
  }
  const Json& autonomy = top(run, 6)["args"][0];
  EXPECT_EQ(autonomy["target_action"]["ref"], previous["id"]);
  ASSERT_EQ(autonomy["on_exit"].size(), 2u);
  EXPECT_EQ(autonomy["on_exit"][0]["args"][0]["args"][0], (ws.share("rover_slam") / "launch" / "slam.launch.py").string());
  EXPECT_EQ(autonomy["on_exit"][1]["args"][0]["args"][0],
            (ws.share("rover_navigation") / "launch" / "nav2.launch.py").string());

  // The included simulator file: the sensor world, the state publisher with
  // the control package's share in place of $(find ...), the spawn at 0.17.
  const Json& included = gazebo["included"]["actions"];
  ASSERT_EQ(included.size(), 5u);
  const Json& gz = included[2]["returned"][0];
  EXPECT_EQ(gz["cmd"], Json::array({"gz", "sim", (ws.share("rover_bringup") / "worlds" / "sensors_gz.sdf").string()}));
  EXPECT_EQ(gz["shell"], true);
  EXPECT_EQ(gz["additional_env"]["IGN_CONFIG_PATH"], "");
  const std::string description = included[3]["parameters"][0]["robot_description"];
  EXPECT_EQ(description.find("$(find"), std::string::npos);
  EXPECT_NE(description.find(ws.share("rover_control").string() + "/config/controllers.yaml"), std::string::npos);
  EXPECT_EQ(included[4]["package"], "ros_gz_sim");
  EXPECT_EQ(included[4]["executable"], "create");
  EXPECT_EQ(included[4]["arguments"], Json::array({"-topic", "robot_description", "-name", "rover", "-z", "0.17"}));

  // Without a gz executable: ign and its world; a given world is kept.
  const LaunchRun ign = ws.run("gazebo.launch.py", {.gz_on_path = false, .env = {{"LD_LIBRARY_PATH", "/opt/x"}}});
  const Json& ign_cmd = top(ign, 2)["returned"][0];
  EXPECT_EQ(ign_cmd["cmd"],
            Json::array({"ign", "gazebo", (ws.share("rover_bringup") / "worlds" / "sensors_ign.sdf").string()}));
  EXPECT_EQ(ign_cmd["additional_env"], Json({{"GZ_SIM_SYSTEM_PLUGIN_PATH", "/opt/x"},
                                             {"IGN_GAZEBO_SYSTEM_PLUGIN_PATH", "/opt/x"}}));
  const LaunchRun given = ws.run("gazebo.launch.py", {.configurations = {{"gz_args", "-r shapes.sdf"}}});
  EXPECT_EQ(top(given, 2)["returned"][0]["cmd"], Json::array({"gz", "sim", "-r shapes.sdf"}));

  // control.launch.py alone: the same chain with the manager time-out.
  const LaunchRun control = ws.run("control.launch.py");
  ASSERT_EQ(control.description["actions"].size(), 3u);
  EXPECT_EQ(top(control, 0)["actions"][0]["arguments"],
            Json::array({"joint_state_broadcaster", "--controller-manager-timeout", "30"}));
  EXPECT_EQ(top(control, 2)["args"][0]["on_exit"][0]["arguments"],
            Json::array({"grip_controller", "--controller-manager-timeout", "30"}));
  // description.launch.py: the declaration and the state publisher.
  const LaunchRun headless = ws.run("description.launch.py");
  ASSERT_EQ(headless.description["actions"].size(), 2u);
  EXPECT_EQ(top(headless, 1)["parameters"][0]["use_sim_time"]["name"], "use_sim_time");
}

TEST(BringupLaunch, ClassicWithoutControllerManager) {
  schema::StackPlan plan;
  plan.robot_name = "rover";
  plan.sim = "classic";
  plan.localization = "amcl";
  plan.navigation = Json{{"planner", "navfn"}, {"controller", "dwb"}};
  plan.launch_order = {"description", "gazebo", "control", "localization", "nav2"};
  const BuiltWorkspace ws(plan, {"rover_navigation", "gazebo_ros"}, models::JointKind::FIXED, 0.0);
  if (!ws.skipped.empty()) GTEST_SKIP() << ws.skipped;
  EXPECT_EQ(ws.warnings, std::vector<std::string>{});

  const LaunchRun run = ws.run("bringup.launch.py");
  ASSERT_EQ(run.description["actions"].size(), 2u) << run.description.dump(1);
  EXPECT_EQ(top(run, 0)["launch_arguments"], nullptr);
  // No manager: the navigation include by a 3 s timer; no spawner at all.
  EXPECT_EQ(top(run, 1)["period"], 3.0);
  EXPECT_EQ(top(run, 1)["actions"][0]["args"][0]["args"][0],
            (ws.share("rover_navigation") / "launch" / "nav2.launch.py").string());
  EXPECT_EQ(of_type(run, "Node").size(), 2u);  // the state publisher and the spawn of the simulator file
  const Json& included = top(run, 0)["included"]["actions"];
  ASSERT_EQ(included.size(), 4u);
  EXPECT_EQ(included[1]["args"][0]["args"][0], (ws.share("gazebo_ros") / "launch" / "gazebo.launch.py").string());
  EXPECT_EQ(included[1]["launch_arguments"], nullptr);
  EXPECT_EQ(included[3]["package"], "gazebo_ros");
  EXPECT_EQ(included[3]["executable"], "spawn_entity.py");
  EXPECT_EQ(included[3]["arguments"], Json::array({"-topic", "robot_description", "-entity", "rover"}));
  EXPECT_EQ(ws.run("control.launch.py").description["actions"], Json::array());
}

}  // namespace
}  // namespace vantorel::ros2::generate
