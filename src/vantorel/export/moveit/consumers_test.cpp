// The MoveIt package read by the consumers available here: ament_cmake
// configures, builds and installs it, urdfdom builds the model of its URDF
// copy (mock hardware in place of the description package's Gazebo block),
// the SRDF names only what that model has, yaml-cpp reads the YAML files and
// python3 compiles the launch scripts, for names that hold quotes,
// backslashes, YAML indicators and XML specials.

#include <gtest/gtest.h>

#include "test_support/ament_check.h"
#include "test_support/launch_dependencies.h"
#include "test_support/moveit_check.h"
#include "test_support/test_support.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/moveit/fixtures_test.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // NOLINT: the fixtures

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// A URDF of `joints` (links without geometry) as the conversion names them.
std::string urdf_of(const std::string& robot, const std::vector<models::JointPrediction>& joints) {
  const auto a = [](const std::string& s) { return xml::escape_attribute(s); };
  std::string text = "<?xml version=\"1.0\"?>\n<robot name=\"" + a(robot) + "\">\n  <link name=\"" +
                     a(joints.front().parent) + "\"/>\n";
  for (const auto& j : joints) {
    const std::string type(models::to_string(j.kind));
    text += "  <link name=\"" + a(j.child) + "\"/>\n  <joint name=\"" + a("j_" + j.child) + "\" type=\"" + type +
            "\">\n    <parent link=\"" + a(j.parent) + "\"/>\n    <child link=\"" + a(j.child) + "\"/>\n";
    if (j.kind != models::JointKind::FIXED) {
      text += "    <axis xyz=\"0 0 1\"/>\n    <limit lower=\"-1\" upper=\"2\" effort=\"12\" velocity=\"3\"/>\n";
    }
    text += "  </joint>\n";
  }
  return text + "</robot>\n";
}

TEST(MoveItConsumers, PackageWithAwkwardNamesBuildsAndReads) {
  test_support::TempDir tmp;
  const std::string robot = "Arm-2 o'k\\bot";
  const std::vector<models::JointPrediction> joints = {
      rev("base", "upper arm"), rev("upper arm", "wrist: #1 \"x\""), fix("wrist: #1 \"x\"", "flange&co"),
      prism("flange&co", "finger<l>"), prism("flange&co", "finger 'r'")};
  const fs::path urdf = tmp.write("job/" + robot + ".urdf", urdf_of(robot, joints));
  const auto description = export_ros2_package(tmp.path() / "job", robot, urdf, tmp.path() / "job/meshes", joints, {},
                                               {.gazebo_control = true});
  const std::string text = util::read_text_file(description.urdf);
  ASSERT_NE(text.find("GazeboSystem"), std::string::npos);
  const auto root = export_moveit_config(robot, joints, tmp.path() / "job", text, urdf, {.robot_box = no_robot_box});
  ASSERT_EQ(root, tmp.path() / "job/arm_2_o_k_bot_moveit_config");

  const std::string copy = util::read_text_file(*root / "config" / (robot + ".urdf"));
  EXPECT_EQ(copy.find("GazeboSystem"), std::string::npos);
  EXPECT_NE(copy.find("mock_components/GenericSystem"), std::string::npos);
  const auto facts = test_support::check_moveit_package(*root, robot);
  EXPECT_EQ(joined(facts.problems), "");
  EXPECT_EQ(facts.srdf_robot, robot);
  EXPECT_EQ(facts.groups, (std::vector<std::string>{"all_joints", "arm", "gripper"}));
  EXPECT_EQ(facts.end_effectors, std::vector<std::string>{"arm -> finger<l>"});
  EXPECT_EQ(facts.disabled_pairs, 5u);
  const YAML::Node limits = test_support::load_yaml_file(*root / "config/joint_limits.yaml")["joint_limits"];
  EXPECT_EQ(limits["j_wrist: #1 \"x\""]["max_effort"].as<double>(), 12.0);
  // Every package a launch script uses is one the manifest names, under a
  // licence that is no placeholder.
  const std::set<std::string> declared = test_support::manifest_dependencies(*root);
  for (const std::string& used : test_support::launch_dependencies(*root)) {
    EXPECT_TRUE(declared.contains(used)) << used;
  }
  EXPECT_NE(util::read_text_file(*root / "package.xml").find("<license>Proprietary</license>"), std::string::npos);

  const auto build = test_support::ament_build(*root, tmp.path() / "ament");
  if (!build.skipped.empty()) GTEST_SKIP() << "ament build skipped: " << build.skipped;
  ASSERT_TRUE(build.ok) << build.failed_step << ":\n" << build.output;
  EXPECT_EQ(test_support::ament_warnings(build), "");
  const fs::path share = build.prefix / "share" / root->filename();
  for (const std::string& file : {"config/" + robot + ".srdf", "config/" + robot + ".urdf",
                                  std::string("config/moveit.rviz"), std::string("launch/demo.launch.py")}) {
    EXPECT_TRUE(fs::is_regular_file(share / file)) << file;
  }
  EXPECT_TRUE(fs::is_regular_file(build.prefix / "share/ament_index/resource_index/packages" / root->filename()));
}

}  // namespace
}  // namespace vantorel::exporters
