#include "vantorel/ros2/generate/bringup.h"

#include <gtest/gtest.h>

#include "test_support/python_check.h"
#include "test_support/sdformat_check.h"
#include "test_support/test_support.h"
#include "vantorel/ros2/generate/control.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::generate {
namespace {

namespace fs = std::filesystem;

schema::StackPlan rover(std::string sim = "gz", std::string distro = "humble") {
  schema::StackPlan plan;
  plan.robot_name = "rover";
  plan.sim = std::move(sim);
  plan.distro = std::move(distro);
  plan.launch_order = {"description", "gazebo", "control"};
  return plan;
}

const Json kLidar = {{"sensor", "lidar_2d"}, {"mount", "base_scan"}, {"rate_hz", 5.0}};

std::vector<std::string> exec_depends(const std::string& manifest) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = manifest.find("<exec_depend>", at)) != std::string::npos) {
    at += 13;
    out.push_back(manifest.substr(at, manifest.find('<', at) - at));
  }
  return out;
}

TEST(BringupPackage, SpawnArguments) {
  struct Case {
    std::string sim;
    double z;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"gz", 0.17, {"-topic", "robot_description", "-name", "rover", "-z", "0.17"}},
      {"gz", 0.05, {"-topic", "robot_description", "-name", "rover", "-z", "0.05"}},
      {"gz", 0.0, {"-topic", "robot_description", "-name", "rover"}},
      {"gz", -0.2, {"-topic", "robot_description", "-name", "rover"}},
      {"classic", 0.3, {"-topic", "robot_description", "-entity", "rover", "-z", "0.3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spawn_arguments(rover(c.sim), c.z), c.args) << c.sim << " " << c.z;
}

TEST(BringupPackage, AutonomyIncludesFollowTheLaunchOrder) {
  schema::StackPlan plan = rover();
  EXPECT_EQ(autonomy_includes_src(plan), "    pass");
  plan.launch_order = {"description", "gazebo", "control", "localization"};
  EXPECT_EQ(autonomy_includes_src(plan), "    pass");
  plan.launch_order = {"description", "gazebo", "control", "slam", "nav2", "moveit"};
  const std::string src = autonomy_includes_src(plan);
  const std::size_t slam = src.find("'rover_slam'), 'launch', 'slam.launch.py'");
  const std::size_t nav = src.find("'rover_navigation'), 'launch', 'nav2.launch.py'");
  const std::size_t moveit = src.find("'rover_moveit_config'), 'launch', 'move_group.launch.py'");
  ASSERT_NE(slam, std::string::npos);
  ASSERT_NE(nav, std::string::npos);
  ASSERT_NE(moveit, std::string::npos);
  EXPECT_LT(slam, nav);
  EXPECT_LT(nav, moveit);
}

TEST(BringupPackage, FilesManifestAndWorlds) {
  struct Case {
    const char* what;
    schema::StackPlan plan;
    std::vector<std::string> deps;
    bool worlds;
  };
  schema::StackPlan gz_sensors = rover("gz");
  gz_sensors.perception = {kLidar};
  schema::StackPlan classic_sensors = rover("classic");
  classic_sensors.perception = {kLidar};
  schema::StackPlan named = rover("gz", "jazzy");
  named.robot_name = "Rover";
  schema::StackPlan autonomy = rover("gz");
  autonomy.launch_order = {"description", "gazebo", "control", "slam", "nav2"};
  const std::vector<Case> cases = {
      {"gz", rover("gz"),
       {"rover_description", "rover_control", "launch", "launch_ros", "controller_manager", "ros_gz_sim",
        "gz_ros2_control"},
       false},
      {"gz with sensors", gz_sensors,
       {"rover_description", "rover_control", "launch", "launch_ros", "controller_manager", "ros_gz_sim",
        "gz_ros2_control", "rover_perception"},
       true},
      {"classic with sensors", classic_sensors,
       {"rover_description", "rover_control", "launch", "launch_ros", "controller_manager", "gazebo_ros",
        "gazebo_ros2_control"},
       false},
      {"mixed case", named,
       {"rover_description", "Rover_control", "launch", "launch_ros", "controller_manager", "ros_gz_sim",
        "gz_ros2_control"},
       false},
      // The stacks it launches are its dependencies too.
      {"gz with SLAM and Nav2", autonomy,
       {"rover_description", "rover_control", "launch", "launch_ros", "controller_manager", "ros_gz_sim",
        "gz_ros2_control", "rover_slam", "rover_navigation"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    const GeneratedPackage pkg =
        generate_bringup_package(c.plan, tmp.path(), {.urdf_name = "r.urdf", .movable_joint_count = 1});
    EXPECT_EQ(pkg.root, tmp.path() / (c.plan.robot_name + "_bringup"));
    EXPECT_EQ(pkg.warnings, std::vector<std::string>{});
    const std::string manifest = util::read_text_file(pkg.root / "package.xml");
    EXPECT_EQ(exec_depends(manifest), c.deps);
    EXPECT_NE(manifest.find("<description>Top-level bringup launch for " + c.plan.robot_name +
                            " (vantorel ros2 workflow).</description>"),
              std::string::npos);
    const std::string dirs = c.worlds ? "launch worlds" : "launch";
    EXPECT_EQ(util::read_text_file(pkg.root / "CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.8)\nproject(" + c.plan.robot_name +
                  "_bringup)\n\nfind_package(ament_cmake REQUIRED)\n\ninstall(\n  DIRECTORY " + dirs +
                  "\n  DESTINATION share/${PROJECT_NAME}\n)\n\nament_package()\n");
    EXPECT_EQ(fs::exists(pkg.root / "worlds"), c.worlds);
    for (const char* file : {"description", "gazebo", "control", "bringup"}) {
      const test_support::PythonCheck check =
          test_support::python_check(pkg.root / "launch" / (std::string(file) + ".launch.py"));
      EXPECT_EQ(check.error, "") << file;
    }
  }
}

TEST(BringupPackage, SensorWorldsLoadInSdformat) {
  for (const char* prefix : {"ignition-gazebo", "gz-sim"}) {
    const std::string text = sensors_world(prefix);
    EXPECT_NE(text.find(std::string("filename=\"") + prefix + "-sensors-system\" name=\"gz::sim::systems::Sensors\""),
              std::string::npos);
    const test_support::SdfCheck check = test_support::check_sdf_string(text);
    EXPECT_TRUE(check.ok()) << test_support::joined_errors(check);
    EXPECT_EQ(check.world_name, "empty");
    ASSERT_EQ(check.models.size(), 1u);
    EXPECT_EQ(check.models[0].name, "ground_plane");
  }
}

TEST(BringupPackage, RefusalsWriteNothing) {
  test_support::TempDir tmp;
  EXPECT_THROW(generate_bringup_package(rover("classic", "jazzy"), tmp.path(), {.urdf_name = "r.urdf"}),
               schema::SchemaValidationError);
  schema::StackPlan nameless = rover();
  nameless.controllers = {Json{{"type", "diff_drive_controller/DiffDriveController"}}};
  EXPECT_THROW(generate_bringup_package(nameless, tmp.path(), {.urdf_name = "r.urdf", .movable_joint_count = 2}),
               MissingKeyError);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(BringupPackage, PlannedControllersWithoutMovableJointsAreNotSpawned) {
  test_support::TempDir tmp;
  schema::StackPlan plan = rover();
  plan.controllers = {Json{{"name", "diff_drive_controller"}, {"type", "diff_drive_controller/DiffDriveController"}}};
  const GeneratedPackage pkg = generate_bringup_package(plan, tmp.path(), {.urdf_name = "r.urdf"});
  ASSERT_EQ(pkg.warnings.size(), 1u);
  EXPECT_NE(pkg.warnings[0].find("diff_drive_controller"), std::string::npos);
  const std::string control = util::read_text_file(pkg.root / "launch" / "control.launch.py");
  EXPECT_NE(control.find("    controller_names = []\n    has_controller_manager = False\n"), std::string::npos);
}

TEST(BringupPackage, CraftedUrdfNameStaysOneLiteral) {
  test_support::TempDir tmp;
  const std::string crafted = "r'); import os; os.system('x\\\n\".urdf";
  const GeneratedPackage pkg = generate_bringup_package(rover(), tmp.path(), {.urdf_name = crafted});
  for (const char* file : {"description", "gazebo"}) {
    const test_support::PythonCheck check =
        test_support::python_check(pkg.root / "launch" / (std::string(file) + ".launch.py"));
    ASSERT_EQ(check.error, "") << file;
    EXPECT_TRUE(check.has_string(crafted)) << file;
  }
}

}  // namespace
}  // namespace vantorel::ros2::generate
