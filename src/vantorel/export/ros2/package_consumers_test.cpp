// The description package read by its real consumers: ament_cmake
// configures, builds and installs it (catkin_pkg checks the manifest on the
// way), urdfdom parses the packaged URDF, Python compiles the launch scripts
// and yaml-cpp reads the controller and RViz files.

#include <gtest/gtest.h>

#include "test_support/ament_check.h"
#include "test_support/launch_dependencies.h"
#include "test_support/python_check.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/ros2/package_fixtures_test.h"
#include "vantorel/export/ros2/package_texts.h"
#include "vantorel/util/regex.h"

namespace vantorel::exporters {
namespace {

using namespace testing;  // NOLINT: the fixtures

// Every package:// URI of the text, with the package it names.
std::vector<std::pair<std::string, std::string>> package_uris(const std::string& urdf) {
  static const util::Regex pattern(R"re(filename="package://([^/"]+)/([^"]+)")re");
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& m : pattern.find_all(urdf)) found.emplace_back(*m.group(1), *m.group(2));
  return found;
}

// The packages of the lib<name>.so or lib<name>-system.so plugins the URDF
// text loads (Gazebo's own gz-sim-* systems come with Gazebo).
std::vector<std::string> plugin_packages(const std::string& urdf) {
  static const util::Regex pattern(R"re(<plugin filename="lib([A-Za-z0-9_]+?)(-system)?\.so")re");
  std::vector<std::string> found;
  for (const auto& m : pattern.find_all(urdf)) found.push_back(*m.group(1));
  return found;
}

// What the consumers say of one exported package.
void check_package(const Ros2Package& package, const std::string& robot_name, const fs::path& work) {
  const std::string& pkg = package.package_name;
  const std::string urdf_text = util::read_text_file(package.urdf);
  EXPECT_EQ(test_support::urdfdom_error(urdf_text), "");
  const auto uris = package_uris(urdf_text);
  EXPECT_FALSE(uris.empty());
  for (const auto& [name, file] : uris) {
    EXPECT_EQ(name, pkg);
    EXPECT_TRUE(fs::is_regular_file(package.package_dir / file)) << file;
  }

  const std::string urdf_name = package.urdf.filename().string();
  for (const char* script : {"display", "watch_rviz", "gazebo"}) {
    SCOPED_TRACE(script);
    const auto python = test_support::python_check(package.package_dir / "launch" / (std::string(script) + ".launch.py"));
    ASSERT_EQ(python.error, "");
    EXPECT_TRUE(python.has_string(pkg));
    EXPECT_EQ(python.has_string(pkg + ".rviz"), std::string(script) != "gazebo");
    if (std::string(script) != "watch_rviz") {
      EXPECT_TRUE(python.has_string(urdf_name));
    }
    if (std::string(script) == "gazebo") {
      EXPECT_TRUE(python.has_string(robot_name));
    }
  }
  // Every package a launch script uses is one the manifest names.
  const std::set<std::string> declared = test_support::manifest_dependencies(package.package_dir);
  const std::set<std::string> used = test_support::launch_dependencies(package.package_dir);
  EXPECT_TRUE(used.contains("ros_gz_sim"));
  for (const std::string& name : used) EXPECT_TRUE(declared.contains(name)) << name;
  // So is every package whose Gazebo plugin the packaged URDF loads.
  for (const std::string& name : plugin_packages(urdf_text)) EXPECT_TRUE(declared.contains(name)) << name;
  const YAML::Node rviz = test_support::load_yaml_file(package.package_dir / "rviz" / (pkg + ".rviz"));
  EXPECT_EQ(rviz["Visualization Manager"]["Displays"][1]["Name"].as<std::string>(), robot_name);
  EXPECT_EQ(rviz["Visualization Manager"]["Fixed Frame"].as<std::string>(), package.fixed_frame);
  const YAML::Node controllers = test_support::load_yaml_file(package.package_dir / "config/controllers.yaml");
  EXPECT_EQ(test_support::yaml_type(controllers["controller_manager"]["ros__parameters"]["update_rate"]), "int");

  const auto build = test_support::ament_build(package.package_dir, work);
  if (!build.skipped.empty()) {
    std::printf("   ament build skipped: %s\n", build.skipped.c_str());
    return;
  }
  ASSERT_TRUE(build.ok) << build.failed_step << ":\n" << build.output;
  EXPECT_EQ(test_support::ament_warnings(build), "");
  const fs::path share = build.prefix / "share" / pkg;
  for (const std::string& relative : {std::string("package.xml"), "urdf/" + urdf_name, "rviz/" + pkg + ".rviz",
                                       std::string("launch/display.launch.py"), std::string("config/controllers.yaml")}) {
    EXPECT_TRUE(fs::is_regular_file(share / relative)) << relative;
  }
  for (const auto& [name, file] : uris) EXPECT_TRUE(fs::is_regular_file(share / file)) << file;
  EXPECT_TRUE(fs::is_directory(share / "worlds"));
  EXPECT_TRUE(fs::is_regular_file(build.prefix / "share/ament_index/resource_index/packages" / pkg));
  // The environment hook puts <prefix>/share on Gazebo's resource paths.
  EXPECT_EQ(util::read_text_file(share / "environment" / (pkg + ".dsv")), GAZEBO_ENV_HOOK);
}

// A robot whose name and URDF file name hold a quote and a backslash.
TEST(Ros2PackageConsumers, ArmPackageBuildsAndReads) {
  test_support::TempDir tmp;
  const std::string robot = "Arm-2 o'k\\bot";
  const fs::path urdf = write_arm(tmp, "job", robot, "it's \\arm.urdf");
  const auto package = export_ros2_package(tmp.path() / "job", robot, urdf, tmp.path() / "job/meshes" / robot,
                                           arm_joints(), {}, {.gazebo_control = true});
  EXPECT_EQ(package.package_name, "arm_2_o_k_bot_description");
  ASSERT_EQ(package.meshes_copied.size(), 3u);
  EXPECT_EQ(plugin_packages(util::read_text_file(package.urdf)), std::vector<std::string>{"gz_ros2_control"});
  check_package(package, robot, tmp.path() / "ament");
}

// The package ZIP and a git checkout carry files only, so a package copied
// through either has no empty folder: an arm's has no world, and a robot
// drawn in primitives alone (as a URDF a person wrote may be) no meshes;
// each builds.
TEST(Ros2PackageConsumers, PackagesBuildWithoutTheirEmptyFolders) {
  const struct {
    const char* robot;
    std::vector<models::JointPrediction> joints;
    const char* empty;  // the one folder the package leaves empty
  } cases[] = {{"arm", arm_joints(), "worlds"}, {"quad", quad_joints(), "meshes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.robot);
    test_support::TempDir tmp;
    const std::string robot = c.robot;
    const fs::path urdf = robot == "arm" ? write_arm(tmp, "job", robot) : tmp.write("job/quad.urdf", quad_urdf(robot));
    const auto package =
        export_ros2_package(tmp.path() / "job", robot, urdf, tmp.path() / "job/meshes" / robot, c.joints, {}, {});
    std::vector<fs::path> empty;
    for (const auto& entry : fs::recursive_directory_iterator(package.package_dir)) {
      if (entry.is_directory() && fs::is_empty(entry.path())) empty.push_back(entry.path());
    }
    ASSERT_EQ(empty, std::vector<fs::path>{package.package_dir / c.empty});
    fs::remove(empty.front());
    const auto build = test_support::ament_build(package.package_dir, tmp.path() / "ament");
    if (!build.skipped.empty()) GTEST_SKIP() << "ament build skipped: " << build.skipped;
    ASSERT_TRUE(build.ok) << build.failed_step << ":\n" << build.output;
    const fs::path share = build.prefix / "share" / (robot + "_description");
    EXPECT_TRUE(fs::is_regular_file(share / "urdf" / (robot + ".urdf")));
    EXPECT_FALSE(fs::exists(share / c.empty));
  }
}

TEST(Ros2PackageConsumers, MultirotorPackageBuildsAndReads) {
  test_support::TempDir tmp;
  const fs::path urdf = tmp.write("job/quad.urdf", quad_urdf("quad"));
  tmp.write("job/meshes/quad/body.stl", "solid body\nendsolid body\n");
  std::string text = util::read_text_file(urdf);
  text.replace(text.find("<inertial>"), 0, "<visual><geometry><mesh filename=\"meshes/quad/body.stl\"/></geometry></visual>");
  util::write_text_file(urdf, text);
  const auto package = export_ros2_package(tmp.path() / "job", "quad", urdf, tmp.path() / "job/meshes/quad",
                                           quad_joints(), {}, {.gazebo_control = true});
  ASSERT_TRUE(package.multirotor);
  check_package(package, "quad", tmp.path() / "ament");
  const auto flight = test_support::python_check(package.package_dir / "launch/flight.launch.py");
  EXPECT_EQ(flight.error, "");
  EXPECT_TRUE(test_support::load_yaml_file(package.package_dir / "config/gz_bridge.yaml").IsSequence());
}

}  // namespace
}  // namespace vantorel::exporters
