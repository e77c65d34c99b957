// The MoveIt package read by the consumers available here: ament_cmake
// configures, builds and installs it, urdfdom builds the model of its URDF
// copy (mock hardware in place of the description package's Gazebo block),
// the SRDF names only what that model has, yaml-cpp reads the YAML files and
// python3 compiles the launch scripts, for names that hold quotes,
// backslashes, YAML indicators and XML specials.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "test_support/ament_check.h"
#include "test_support/colcon_check.h"
#include "test_support/launch_dependencies.h"
#include "test_support/moveit_check.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/moveit/fixtures_test.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"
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
    if (j.mimic) {
      text += "    <mimic joint=\"" + a("j_" + j.mimic->first) + "\" multiplier=\"" +
              std::to_string(j.mimic->second) + "\" offset=\"0\"/>\n";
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


// A gripper whose fingers follow one driven knuckle (one of them through
// another follower): the followers move with their leader, so ros2_control
// gives them states alone and ties them to the leader, no controller of
// either package claims them, and no named pose sets them: MoveIt puts
// them where the leader's value does.
TEST(MoveItConsumers, MimicFollowersCarryStatesOnlyAndNoPoseSetsThem) {
  test_support::TempDir tmp;
  const std::string robot = "grip";
  auto follower = [](const std::string& child, const std::string& leader, double multiplier) {
    auto j = rev("palm", child, std::pair{-2.0, 2.0});
    j.mimic = std::pair{leader, multiplier};
    return j;
  };
  const std::vector<models::JointPrediction> joints = {
      rev("base", "wrist", std::pair{-1.0, 2.0}), fix("wrist", "palm"),
      rev("palm", "knuckle_finger", std::pair{0.0, 1.6}), follower("left_finger", "knuckle_finger", -1.0),
      follower("left_finger_tip", "left_finger", 0.5)};
  const std::set<std::string> followers = {"j_left_finger", "j_left_finger_tip"};
  const fs::path urdf = tmp.write("ws/src/" + robot + ".urdf", urdf_of(robot, joints));
  const auto description = export_ros2_package(tmp.path() / "ws/src", robot, urdf, tmp.path() / "ws/src/meshes", joints);
  const std::string text = util::read_text_file(description.urdf);
  const auto root = export_moveit_config(robot, joints, tmp.path() / "ws/src", text, urdf, {.robot_box = no_robot_box});
  ASSERT_TRUE(root.has_value());

  // Every controller's joints, in both packages: none is a follower, and the
  // leader is still driven.
  const fs::path dir = description.package_dir;
  std::vector<std::pair<std::string, YAML::Node>> lists = {
      {"controllers.yaml", test_support::load_yaml_file(dir / "config/controllers.yaml")["arm_controller"]
                                                                                     ["ros__parameters"]["joints"]}};
  const YAML::Node moveit_ros2 = test_support::load_yaml_file(*root / "config/ros2_controllers.yaml");
  const YAML::Node moveit_actions =
      test_support::load_yaml_file(*root / "config/moveit_controllers.yaml")["moveit_simple_controller_manager"];
  for (const auto& name : moveit_actions["controller_names"]) {
    const std::string controller = name.as<std::string>();
    lists.emplace_back("moveit " + controller, moveit_actions[controller]["joints"]);
    lists.emplace_back("ros2 " + controller, moveit_ros2[controller]["ros__parameters"]["joints"]);
  }
  bool leader_driven = false;
  for (const auto& [where, list] : lists) {
    ASSERT_TRUE(list.IsSequence()) << where;
    for (const auto& joint : list) {
      EXPECT_FALSE(followers.contains(joint.as<std::string>())) << where << ": " << joint.as<std::string>();
      leader_driven = leader_driven || joint.as<std::string>() == "j_knuckle_finger";
    }
  }
  EXPECT_TRUE(leader_driven);

  // The ros2_control joints of the hardware stub and of the MoveIt copy's
  // mock: a follower has states and its leader at the head of the chain with
  // the chain's multiplier, and no command; the others a command.
  const std::string copy = util::read_text_file(*root / "config" / (robot + ".urdf"));
  EXPECT_EQ(test_support::urdfdom_error(copy), "");
  const xml::Element stub = xml::parse(util::read_text_file(dir / "config/ros2_control_hardware.xacro"));
  const xml::Element mock = xml::parse(copy);
  const std::map<std::string, std::pair<std::string, std::string>> ties = {
      {"j_left_finger", {"j_knuckle_finger", "-1"}}, {"j_left_finger_tip", {"j_knuckle_finger", "-0.5"}}};
  const xml::Element* macro = stub.find("{http://www.ros.org/wiki/xacro}macro");
  ASSERT_NE(macro, nullptr);
  for (const auto* control : {macro->find("ros2_control"), mock.find("ros2_control")}) {
    ASSERT_NE(control, nullptr);
    int seen = 0;
    for (const auto& joint : control->children) {
      if (joint.tag != "joint") continue;
      ++seen;
      const std::string name = *joint.get("name");
      std::map<std::string, std::string> params;
      int commands = 0, states = 0;
      for (const auto& item : joint.children) {
        if (item.tag == "param") params[*item.get("name")] = item.text;
        commands += item.tag == "command_interface";
        states += item.tag == "state_interface";
      }
      EXPECT_EQ(states, 2) << name;
      if (const auto tie = ties.find(name); tie != ties.end()) {
        EXPECT_EQ(commands, 0) << name;
        EXPECT_EQ(joint.get("mimic") ? *joint.get("mimic") : "", "true") << name;
        EXPECT_EQ(params["mimic"], tie->second.first) << name;
        EXPECT_EQ(params["multiplier"], tie->second.second) << name;
      } else {
        EXPECT_EQ(commands, 1) << name;
        EXPECT_FALSE(params.contains("mimic")) << name;
      }
    }
    EXPECT_EQ(seen, 4);
  }

  // Named poses: the leader is set and no follower is, so MoveIt puts each
  // where its leader's value does, never at a value outside its own limits.
  const auto facts = test_support::check_moveit_package(*root, robot);
  EXPECT_EQ(joined(facts.problems), "");
  const xml::Element srdf = xml::parse(util::read_text_file(*root / "config" / (robot + ".srdf")));
  int leader_poses = 0;
  for (const auto& state : srdf.children) {
    if (state.tag != "group_state") continue;
    const std::string where = *state.get("group") + "/" + *state.get("name");
    for (const auto& joint : state.children) {
      EXPECT_FALSE(followers.contains(*joint.get("name"))) << where << " " << *joint.get("name");
      if (*joint.get("name") == "j_knuckle_finger") ++leader_poses;
    }
  }
  EXPECT_GE(leader_poses, 2);  // home and ready of the catch-all at least

  const auto build = test_support::colcon_build(tmp.path() / "ws");
  if (!build.skipped.empty()) GTEST_SKIP() << "colcon build skipped: " << build.skipped;
  EXPECT_TRUE(build.ok) << build.output;
}

// Each joint of a ros2_control element: its command and state interfaces.
std::map<std::string, std::pair<int, int>> control_interfaces(const xml::Element& control) {
  std::map<std::string, std::pair<int, int>> out;
  for (const auto& joint : control.children) {
    if (joint.tag != "joint") continue;
    auto& [commands, states] = out[*joint.get("name")];
    for (const auto& item : joint.children) {
      commands += item.tag == "command_interface";
      states += item.tag == "state_interface";
    }
  }
  return out;
}

// An arm whose elbow a person marked passive in the review: no controller of
// either package names it, the hardware stub and the MoveIt copy's mock read
// its states and command nothing, the SRDF declares it passive and no named
// pose sets it; the joints around it are driven as before.
TEST(MoveItConsumers, AJointAPersonMarkedPassiveIsReadAndNeverCommanded) {
  test_support::TempDir tmp;
  const std::string robot = "limp";
  auto elbow = rev("upper", "forearm", std::pair{-1.0, 1.0});
  elbow.actuated = false;
  elbow.source = "human";
  const std::vector<models::JointPrediction> joints = {rev("base", "upper", std::pair{-1.0, 2.0}), elbow,
                                                       rev("forearm", "hand", std::pair{-0.5, 0.5})};
  const std::string passive = "j_forearm";
  const std::vector<std::string> driven = {"j_upper", "j_hand"};
  const fs::path urdf = tmp.write("ws/src/" + robot + ".urdf", urdf_of(robot, joints));
  const auto description = export_ros2_package(tmp.path() / "ws/src", robot, urdf, tmp.path() / "ws/src/meshes", joints);
  const std::string text = util::read_text_file(description.urdf);
  const auto root = export_moveit_config(robot, joints, tmp.path() / "ws/src", text, urdf, {.robot_box = no_robot_box});
  ASSERT_TRUE(root.has_value());

  const YAML::Node moveit_ros2 = test_support::load_yaml_file(*root / "config/ros2_controllers.yaml");
  const YAML::Node moveit_actions =
      test_support::load_yaml_file(*root / "config/moveit_controllers.yaml")["moveit_simple_controller_manager"];
  ASSERT_TRUE(moveit_actions["controller_names"].IsSequence());
  ASSERT_GE(moveit_actions["controller_names"].size(), 1u);
  for (const auto& name : moveit_actions["controller_names"]) {
    const std::string controller = name.as<std::string>();
    for (const YAML::Node& list :
         {moveit_actions[controller]["joints"], moveit_ros2[controller]["ros__parameters"]["joints"]}) {
      ASSERT_TRUE(list.IsSequence()) << controller;
      EXPECT_EQ(list.as<std::vector<std::string>>(), driven) << controller;
    }
  }

  const std::string copy = util::read_text_file(*root / "config" / (robot + ".urdf"));
  EXPECT_EQ(test_support::urdfdom_error(copy), "");
  const xml::Element stub = xml::parse(util::read_text_file(description.package_dir / "config/ros2_control_hardware.xacro"));
  const xml::Element mock = xml::parse(copy);
  const xml::Element* macro = stub.find("{http://www.ros.org/wiki/xacro}macro");
  ASSERT_NE(macro, nullptr);
  for (const auto* control : {macro->find("ros2_control"), mock.find("ros2_control")}) {
    ASSERT_NE(control, nullptr);
    const auto interfaces = control_interfaces(*control);
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_EQ(interfaces.at(passive), std::pair(0, 2));
    for (const std::string& joint : driven) EXPECT_EQ(interfaces.at(joint), std::pair(1, 2)) << joint;
  }

  const auto facts = test_support::check_moveit_package(*root, robot);
  EXPECT_EQ(joined(facts.problems), "");
  EXPECT_EQ(facts.passive_joints, std::vector<std::string>{passive});
  const xml::Element srdf = xml::parse(util::read_text_file(*root / "config" / (robot + ".srdf")));
  int poses = 0;
  for (const auto& state : srdf.children) {
    if (state.tag != "group_state") continue;
    ++poses;
    for (const auto& joint : state.children) EXPECT_NE(*joint.get("name"), passive) << *state.get("name");
  }
  EXPECT_GE(poses, 2);

  const auto build = test_support::colcon_build(tmp.path() / "ws");
  if (!build.skipped.empty()) GTEST_SKIP() << "colcon build skipped: " << build.skipped;
  EXPECT_TRUE(build.ok) << build.output;
}

}  // namespace
}  // namespace vantorel::exporters
