// The workspace generator's control and bring-up packages for real robot
// descriptions of the shared data, each with its planned stack: the
// description package beside them (the description exporter, its simulator
// control block pointing at the control package), every package built by
// Debian's ament_cmake without a warning, the whole workspace by colcon, its
// YAML read back by yaml-cpp with the parameter types, its launch files
// compiled by python3 and the bring-up run against the launch stand-ins, the
// worlds loaded by libsdformat. VANTOREL_SHOW_WORKSPACES=1 prints the
// figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "test_support/ament_check.h"
#include "test_support/colcon_check.h"
#include "test_support/python_check.h"
#include "test_support/ros2_launch_stubs.h"
#include "test_support/sdformat_check.h"
#include "test_support/test_support.h"
#include "test_support/moveit_check.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/yaml_check.h"
#include "vantorel/util/files.h"
#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/ros2/generate/bringup.h"
#include "vantorel/ros2/generate/control.h"
#include "vantorel/ros2/generate/generate.h"
#include "vantorel/ros2/generate/nav2.h"
#include "vantorel/ros2/real_robots_test.h"
#include "vantorel/util/env.h"

namespace vantorel::ros2 {
namespace {

namespace fs = std::filesystem;

// The stack packages of later stages the bring-up names, as skeletons, so
// the launch file's package lookups resolve in the built index.
std::vector<std::string> stand_ins(const schema::StackPlan& plan) {
  std::vector<std::string> out;
  if (!plan.perception.empty() && plan.sim == "gz") out.push_back(plan.robot_name + "_perception");
  for (const std::string& stage : plan.launch_order) {
    if (stage == "slam") out.push_back(plan.robot_name + "_slam");
    if (stage == "nav2") out.push_back(plan.robot_name + "_navigation");
    if (stage == "moveit") out.push_back(exporters::moveit_package_name(plan.robot_name));
  }
  if (plan.sim == "classic") out.emplace_back("gazebo_ros");
  return out;
}

TEST(WorkspaceRealInput, ControlAndBringupPackagesPassTheirConsumers) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const bool show = util::get_env("VANTOREL_SHOW_WORKSPACES").value_or("") == "1";
  const std::set<std::string> wanted = {"turtlebot3_burger", "jackal", "racecar", "panda", "ur5"};
  std::set<std::string> done;
  for (const real_input::RealRobot& robot : real_input::real_robots()) {
    if (!wanted.contains(robot.name) || done.contains(robot.name)) continue;
    done.insert(robot.name);
    SCOPED_TRACE(robot.name);
    test_support::TempDir tmp;
    const fs::path urdf = data / robot.urdf;
    const auto joints = real_input::urdf_joints(urdf, true);
    const schema::MissionSpec mission = schema::validate_mission_spec(Json::parse(robot.mission));
    const PlanGeometry geometry =
        real_input::detected_geometry(urdf, mission.robot.drive.value_or(""));
    schema::StackPlan plan = plan_from_mission(mission, robot.name, joints, geometry);

    const auto started = std::chrono::steady_clock::now();
    schema::StackPlan skeletons = plan;
    skeletons.packages = stand_ins(plan);
    const fs::path root = generate::generate_workspace(skeletons, tmp.path()).root;
    const fs::path src = root / "src";
    exporters::Ros2PackageOptions options;
    options.gazebo_control = true;
    options.sim = plan.sim;
    options.controllers_pkg = plan.robot_name + "_control";
    options.services.robot_box = exporters::no_robot_box;
    exporters::export_ros2_package(src, plan.robot_name, urdf, urdf.parent_path(), joints, {}, options);
    const fs::path control = generate::generate_control_package(plan, src, joints);
    const double spawn_z = generate::spawn_height_for_urdf(urdf);
    const generate::GeneratedPackage bringup = generate::generate_bringup_package(
        plan, src,
        {.urdf_name = urdf.filename().string(), .movable_joint_count = generate::movable_count(joints),
         .spawn_z = spawn_z});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(bringup.warnings, std::vector<std::string>{});

    // YAML with the types a ROS 2 parameter reader needs.
    const YAML::Node controllers = test_support::load_yaml_file(control / "config" / "controllers.yaml");
    const YAML::Node manager = controllers["controller_manager"]["ros__parameters"];
    EXPECT_EQ(test_support::yaml_type(manager["update_rate"]), "int");
    const std::vector<std::string> names = generate::controller_names(plan, generate::movable_count(joints));
    ASSERT_EQ(names.size(), robot.controllers.empty() ? 1u : robot.controllers.size());
    for (const std::string& name : names) {
      EXPECT_TRUE(manager[name]["type"]) << name;
      EXPECT_EQ(controllers[name]["ros__parameters"].Type(), YAML::NodeType::Map) << name;
    }
    const YAML::Node limits = test_support::load_yaml_file(control / "config" / "joint_limits.yaml")["joint_limits"];
    EXPECT_EQ(limits.size(), generate::movable_count(joints));
    for (const auto& entry : limits) {
      if (entry.second["min_position"]) {
        EXPECT_EQ(test_support::yaml_type(entry.second["min_position"]), "float") << entry.first;
      }
      EXPECT_EQ(test_support::yaml_type(entry.second["max_velocity"]), "float");
    }
    for (const char* file : {"description", "gazebo", "control", "bringup"}) {
      EXPECT_EQ(test_support::python_check(bringup.root / "launch" / (std::string(file) + ".launch.py")).error, "")
          << file;
    }
    for (const char* world : {"sensors_gz.sdf", "sensors_ign.sdf"}) {
      if (!fs::exists(bringup.root / "worlds" / world)) continue;
      const test_support::SdfCheck check = test_support::check_sdf_file(bringup.root / "worlds" / world);
      EXPECT_TRUE(check.ok()) << test_support::joined_errors(check);
    }
    for (const fs::path& pkg : {control, bringup.root}) {
      const test_support::AmentBuild build = test_support::ament_build(pkg, tmp.path() / "ament" / pkg.filename());
      if (!build.skipped.empty()) continue;
      EXPECT_TRUE(build.ok) << build.failed_step << "\n" << build.output;
      EXPECT_EQ(test_support::ament_warnings(build), "") << pkg.filename();
    }

    const test_support::ColconBuild colcon = test_support::colcon_build(root);
    if (!colcon.skipped.empty()) continue;
    ASSERT_TRUE(colcon.ok) << colcon.output;
    const test_support::LaunchRun run = test_support::run_launch_file(
        colcon.install / (plan.robot_name + "_bringup") / "share" / (plan.robot_name + "_bringup") / "launch" /
            "bringup.launch.py",
        {.ament_prefix_path = test_support::ament_prefix_path(colcon.install)});
    ASSERT_EQ(run.error, "");
    std::size_t spawners = 0;
    std::string spawned;
    for (const Json& action : run.all_actions()) {
      if (action["type"] == "Node" && action["executable"] == "spawner") ++spawners;
      if (action["type"] == "Node" && action.contains("arguments") && action["arguments"].size() >= 4 &&
          action["arguments"][0] == "-topic") {
        spawned = action["arguments"].dump();
        EXPECT_EQ(action["arguments"][3], plan.robot_name);
      }
      if (action["type"] == "Node" && action.contains("parameters")) {
        const Json& params = action["parameters"][0];
        if (params.contains("robot_description")) {
          EXPECT_EQ(params["robot_description"].get<std::string>().find("$(find"), std::string::npos);
        }
      }
    }
    EXPECT_EQ(spawners, names.size() + 1);
    EXPECT_FALSE(spawned.empty());
    if (show) {
      std::cout << robot.name << ": " << plan.distro << "/" << plan.sim << ", " << joints.size() << " joints ("
                << generate::movable_count(joints) << " movable), controllers";
      for (const std::string& n : names) std::cout << " " << n;
      std::cout << ", base frame " << generate::base_frame_id(joints) << ", spawn_z " << spawn_z << ", spawn "
                << spawned << ", " << spawners << " spawners, written in " << seconds << " s\n";
    }
  }
  EXPECT_EQ(done, wanted);
}


// Files of `root` (recursively) whose name ends with `suffix`, sorted.
std::vector<fs::path> files_ending(const fs::path& root, std::string_view suffix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename().string().ends_with(suffix)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The Node executables of a launch run, depth first.
std::vector<std::string> executables(const test_support::LaunchRun& run) {
  std::vector<std::string> out;
  for (const Json& action : run.all_actions()) {
    if (action["type"] == "Node" && action.contains("executable")) out.push_back(action["executable"]);
  }
  return out;
}

// Whole workspaces through the generator's entry, every package passing its
// consumers: urdfdom parses the description, check_moveit_package the
// MoveIt package, yaml-cpp reads every YAML file (the navigation and SLAM
// parameters with their types and the robot's base frame), python3 compiles
// every launch file, libsdformat loads the worlds, colcon builds the
// workspace, and the bring-up runs under the stand-ins with the SLAM, Nav2
// and bridge launch files followed.
TEST(WorkspaceRealInput, FullWorkspacesPassTheirConsumers) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  const bool show = util::get_env("VANTOREL_SHOW_WORKSPACES").value_or("") == "1";
  std::set<std::string> built;
  for (const real_input::RealRobot& robot : real_input::real_robots()) {
    if (built.contains(robot.name)) continue;
    built.insert(robot.name);
    SCOPED_TRACE(robot.name);
    test_support::TempDir tmp;
    const fs::path urdf = data / robot.urdf;
    const auto joints = real_input::urdf_joints(urdf, true);
    const schema::MissionSpec mission = schema::validate_mission_spec(Json::parse(robot.mission));
    const schema::StackPlan plan =
        plan_from_mission(mission, robot.name, joints, real_input::detected_geometry(urdf, mission.robot.drive.value_or("")));
    const generate::WorkspaceInputs inputs{.urdf_path = urdf, .joints = joints};
    const auto started = std::chrono::steady_clock::now();
    const generate::Workspace ws = generate::generate_workspace(plan, tmp.path() / "out", inputs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::vector<std::string> packages;
    for (const auto& e : fs::directory_iterator(ws.root / "src")) packages.push_back(e.path().filename().string());
    std::sort(packages.begin(), packages.end());
    const auto has = [&](const std::string& pkg) { return fs::exists(ws.root / "src" / pkg); };
    const std::string base_frame = generate::base_frame_id(joints);
    const generate::ScanSource scan = generate::scan_source(plan);

    const fs::path description = ws.root / "src" / (robot.name + "_description") / "urdf" / urdf.filename();
    EXPECT_EQ(test_support::urdfdom_error(util::read_text_file(description)), "");
    EXPECT_EQ(has(robot.name + "_navigation"), plan.navigation.has_value());
    EXPECT_EQ(has(robot.name + "_slam"), plan.localization == "slam_toolbox" && !scan.point_cloud);
    const fs::path moveit = ws.root / "src" / exporters::moveit_package_name(robot.name);
    EXPECT_EQ(fs::exists(moveit), plan.manipulation.has_value());
    std::size_t moveit_complaints = 0;
    if (fs::exists(moveit)) {
      // The generated files name joints "j_" + child, the naming of a
      // converted robot; these hand-written URDFs name theirs otherwise
      // ("panda_joint1"), so the checker's only complaints are those names.
      const test_support::MoveItPackageFacts facts = test_support::check_moveit_package(moveit, robot.name);
      EXPECT_EQ(facts.srdf_robot, robot.name == "panda" ? "panda" : "ur5");
      EXPECT_FALSE(facts.groups.empty());
      for (const std::string& problem : facts.problems) {
        EXPECT_NE(problem.find("joint 'j_"), std::string::npos) << problem;
        EXPECT_NE(problem.find("the URDF lacks"), std::string::npos) << problem;
      }
      moveit_complaints = facts.problems.size();
    }

    // Every YAML file loads; the stacks' parameters carry their types and
    // name the frames and topic the robot has.
    const std::vector<fs::path> yamls = files_ending(ws.root / "src", ".yaml");
    for (const fs::path& file : yamls) EXPECT_NO_THROW(test_support::load_yaml_file(file)) << file;
    if (plan.navigation) {
      const YAML::Node nav = test_support::load_yaml_file(ws.root / "src" / (robot.name + "_navigation") / "config" /
                                                          "nav2_params.yaml");
      const YAML::Node local = nav["local_costmap"]["local_costmap"]["ros__parameters"];
      EXPECT_EQ(test_support::yaml_type(local["width"]), "int");
      EXPECT_EQ(test_support::yaml_type(local["robot_radius"]), "float");
      EXPECT_EQ(local["robot_base_frame"].as<std::string>(), base_frame);
      EXPECT_EQ(local["obstacle_layer"]["scan"]["topic"].as<std::string>(), "/" + scan.topic);
      EXPECT_EQ(nav["collision_monitor"]["ros__parameters"]["base_frame_id"].as<std::string>(), base_frame);
      const YAML::Node turning = nav["planner_server"]["ros__parameters"]["GridBased"]["minimum_turning_radius"];
      EXPECT_EQ(bool(turning), (*plan.navigation)["planner"] == "smac_hybrid" && plan.navigation->contains("wheelbase"));
      if (turning) {
        EXPECT_EQ(test_support::yaml_type(turning), "float");
        if (show) std::cout << robot.name << ": minimum turning radius " << turning.as<std::string>() << " m\n";
      }
    }
    if (has(robot.name + "_slam")) {
      const YAML::Node slam = test_support::load_yaml_file(ws.root / "src" / (robot.name + "_slam") / "config" /
                                                           "slam_toolbox_params.yaml")["slam_toolbox"]["ros__parameters"];
      EXPECT_EQ(test_support::yaml_type(slam["max_laser_range"]), "float");
      EXPECT_EQ(slam["scan_topic"].as<std::string>(), "/" + scan.topic);
      EXPECT_EQ(slam["base_frame"].as<std::string>(), base_frame);
    }
    const std::vector<fs::path> launches = files_ending(ws.root / "src", ".launch.py");
    for (const fs::path& file : launches) EXPECT_EQ(test_support::python_check(file).error, "") << file;
    std::size_t worlds = 0;
    for (const fs::path& world : files_ending(ws.root / "src", ".sdf")) {
      const test_support::SdfCheck check = test_support::check_sdf_file(world);
      EXPECT_TRUE(check.ok()) << world << ": " << test_support::joined_errors(check);
      ++worlds;
    }

    const test_support::ColconBuild colcon = test_support::colcon_build(ws.root);
    if (!colcon.skipped.empty()) continue;
    ASSERT_TRUE(colcon.ok) << colcon.output;
    std::string prefixes = test_support::ament_prefix_path(colcon.install);
    if (plan.sim == "classic") {
      // The classic simulator's own launch files are looked up by package.
      schema::StackPlan simulator;
      simulator.robot_name = "simulator";
      simulator.packages = {"gazebo_ros"};
      const fs::path stand_in = generate::generate_workspace(simulator, tmp.path() / "stand_in").root;
      const test_support::ColconBuild sim_build = test_support::colcon_build(stand_in);
      ASSERT_TRUE(sim_build.ok) << sim_build.output;
      prefixes += ":" + test_support::ament_prefix_path(sim_build.install);
    }
    const test_support::LaunchRun run = test_support::run_launch_file(
        colcon.install / (robot.name + "_bringup") / "share" / (robot.name + "_bringup") / "launch" /
            "bringup.launch.py",
        {.ament_prefix_path = prefixes, .unfollowed = {exporters::moveit_package_name(robot.name), "gazebo_ros"}});
    ASSERT_EQ(run.error, "");
    const std::vector<std::string> nodes = executables(run);
    const auto count = [&](const char* exe) { return std::count(nodes.begin(), nodes.end(), exe); };
    EXPECT_EQ(count("async_slam_toolbox_node"), has(robot.name + "_slam") ? 1 : 0);
    EXPECT_EQ(count("lifecycle_manager"), plan.navigation ? 1 : 0);
    EXPECT_EQ(count("collision_monitor"), plan.navigation ? 1 : 0);
    if (show) {
      std::cout << robot.name << ": " << plan.distro << "/" << plan.sim << ", packages";
      for (const std::string& p : packages) std::cout << " " << p;
      std::cout << "; generated in " << seconds << " s; base frame " << base_frame << ", scan /" << scan.topic
                << (plan.navigation ? (scan.point_cloud ? " (costmaps read PointCloud2)" : " (costmaps read LaserScan)") : "")
                << "; " << yamls.size() << " YAML, " << launches.size() << " launch files, " << worlds
                << " worlds; " << nodes.size() << " nodes launched";
      if (fs::exists(moveit)) std::cout << "; MoveIt check: " << moveit_complaints << " joint-name complaints";
      std::cout << "; " << ws.warnings.size() << " warnings\n";
      for (const std::string& w : ws.warnings) {
        if (w.find("SLAM") != std::string::npos) std::cout << "  " << w << "\n";
      }
    }
  }
  EXPECT_EQ(built, (std::set<std::string>{"turtlebot3_burger", "mir", "jackal", "racecar", "panda", "ur5"}));
}

// An uploaded panda keeps its own limits: every movable joint's entry in the
// control package's joint_limits.yaml holds the velocity, effort and
// position range of the URDF joint with the same child link, nothing seeded.
TEST(WorkspaceRealInput, AnUploadedArmsJointLimitsAreItsDescriptions) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir tmp;
  const auto ws = real_input::generated_workspace("panda", data, tmp.path());
  ASSERT_TRUE(ws);
  const std::string text =
      util::read_text_file(ws->root / "src" / (ws->plan.robot_name + "_control") / "config" / "joint_limits.yaml");
  EXPECT_EQ(text.find("  # seeded"), std::string::npos) << text;
  const YAML::Node limits = test_support::load_yaml(text)["joint_limits"];
  const corpus::ParsedRobot robot = corpus::parse_urdf_file(ws->urdf);
  std::size_t compared = 0;
  for (const corpus::Joint& joint : robot.joints) {
    if (joint.type != "revolute" && joint.type != "prismatic" && joint.type != "continuous") continue;
    SCOPED_TRACE(joint.name);
    const YAML::Node entry = limits["j_" + joint.child];
    ASSERT_TRUE(entry) << text;
    ASSERT_TRUE(joint.limit && joint.limit->velocity && joint.limit->effort);
    EXPECT_DOUBLE_EQ(entry["max_velocity"].as<double>(), *joint.limit->velocity);
    EXPECT_DOUBLE_EQ(entry["max_effort"].as<double>(), *joint.limit->effort);
    ASSERT_TRUE(entry["has_position_limits"].as<bool>());
    EXPECT_NEAR(entry["min_position"].as<double>(), *joint.limit->lower, 1e-5);
    EXPECT_NEAR(entry["max_position"].as<double>(), *joint.limit->upper, 1e-5);
    ++compared;
  }
  EXPECT_EQ(compared, limits.size());
  EXPECT_GE(compared, 7u);
}

}  // namespace
}  // namespace vantorel::ros2
