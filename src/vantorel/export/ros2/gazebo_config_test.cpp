/*
 * Checks the generated ros2_control block by line position, then the spliced URDF by exact text,
 * by parsing it back and by urdfdom's reading of it. The position checks rest on one layout: four
 * head lines, seven per plain movable joint, two more for a mimic follower, six tail lines. A line
 * added to or dropped from the generator therefore shifts the indexes in several tests at once.
 * The later tests turn to the package name, empty input, repeated splicing and names that need
 * escaping.
 */
#include "vantorel/export/ros2/gazebo_config.h"

#include <gtest/gtest.h>

#include "test_support/urdf_round_trip.h"
#include "vantorel/export/ros2/controllers.h"
#include "vantorel/export/ros2/fixtures_test.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters {
namespace {

using models::JointKind;
using models::JointPrediction;

using testing::joint_to;

// Entry n of the result is line n of the block, counted from zero, which the index checks below
// rely on.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (const auto line : util::py_splitlines(text)) out.emplace_back(line);
  return out;
}

// Three movable joints (revolute, continuous, prismatic) stand between four of kinds that get no
// entry, so a filter that let one through or changed the order would show. The first also serves
// the other tests as their plain movable joint.
const std::vector<JointPrediction> kMixed = {
    joint_to("shoulder", JointKind::REVOLUTE), joint_to("lid", JointKind::FIXED),   joint_to("wheel", JointKind::CONTINUOUS),
    joint_to("ball", JointKind::SPHERICAL),    joint_to("slide", JointKind::PRISMATIC), joint_to("plane", JointKind::PLANAR),
    joint_to("nut", JointKind::SCREW),
};

TEST(Ros2ControlBlock, OneEntryPerMovableJointInOrder) {
  const std::string block = generate_ros2_control_block(kMixed);
  const auto lines = lines_of(block);
  // 4 + 21 + 6 = 31 lines, indexes 0 to 30; the joints open at 4, 11 and 18.
  ASSERT_EQ(lines.size(), 4u + 7u * 3u + 6u);
  // The block ends on its last tag, with no line feed after it.
  EXPECT_EQ(block.back(), '>');
  EXPECT_EQ(lines[0], R"(<ros2_control name="GazeboSystem" type="system">)");
  EXPECT_EQ(lines[2], "    <plugin>gazebo_ros2_control/GazeboSystem</plugin>");
  EXPECT_EQ(lines[4], R"(  <joint name="j_shoulder">)");
  EXPECT_EQ(lines[11], R"(  <joint name="j_wheel">)");
  EXPECT_EQ(lines[18], R"(  <joint name="j_slide">)");
  const std::vector<std::string> entry = {
      R"(    <command_interface name="position"/>)", R"(    <command_interface name="velocity"/>)",
      R"(    <state_interface name="position"/>)",   R"(    <state_interface name="velocity"/>)",
      R"(    <state_interface name="effort"/>)",     "  </joint>"};
  // Each joint's tag is at 4 + 7k, so its body starts at 5 + 7k; the last line checked is 5 + 14 +
  // 5 = 24, right before the closing tag at 25.
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < entry.size(); ++i) EXPECT_EQ(lines[5 + 7 * k + i], entry[i]);
  }
  EXPECT_EQ(lines[25], "</ros2_control>");
  EXPECT_EQ(lines[26], "<gazebo>");
  EXPECT_EQ(lines[28], "    <parameters>$(find robot_description)/config/controllers.yaml</parameters>");
  EXPECT_EQ(lines[30], "</gazebo>");
  // Duplicates stay.
  EXPECT_EQ(lines_of(generate_ros2_control_block({kMixed[0], kMixed[0]})).size(), 4u + 14u + 6u);
}

// A gripper's second finger mimics the first: the Gazebo plugins move it
// after its leader only when the block names the tie, and the package's URDF
// with the block spliced in still reads.
TEST(Ros2ControlBlock, AMimicFollowerNamesItsLeader) {
  // The tie names the leader by its child link, "finger_l", while the block must name the joint,
  // "j_finger_l".
  JointPrediction follower = joint_to("finger_r", JointKind::PRISMATIC);
  follower.mimic = std::pair<std::string, double>{"finger_l", -1.0};
  const std::string block = generate_ros2_control_block({joint_to("finger_l", JointKind::PRISMATIC), follower});
  const auto lines = lines_of(block);
  ASSERT_EQ(lines.size(), 4u + 7u * 2u + 2u + 6u);
  EXPECT_EQ(lines[11], R"(  <joint name="j_finger_r">)");
  EXPECT_EQ(lines[12], R"(    <param name="mimic">j_finger_l</param>)");
  EXPECT_EQ(lines[13], R"(    <param name="multiplier">-1</param>)");
  EXPECT_EQ(lines[14], R"(    <command_interface name="position"/>)");
  // The leader carries no tie of its own.
  EXPECT_EQ(block.find("<param"), block.find(R"(<param name="mimic">j_finger_l)"));
  // "<parameters>" also begins with "<param", but it comes after the joints, so the first hit is
  // the follower's tie. Searching on from one character past it shows that no second mimic tag
  // follows.
  EXPECT_EQ(block.find(R"(<param name="mimic">)", block.find("<param") + 1), std::string::npos);
  // The fingers mirror each other: the leader's range 0 to 0.04 times the multiplier -1 gives the
  // follower's -0.04 to 0. The URDF carries its own mimic element besides the block's parameters,
  // and urdfdom must accept both together.
  const std::string urdf = inject_ros2_control(
      R"(<robot name="g"><link name="base"/><link name="finger_l"/><link name="finger_r"/>)"
      R"(<joint name="j_finger_l" type="prismatic"><parent link="base"/><child link="finger_l"/><axis xyz="1 0 0"/>)"
      R"(<limit lower="0" upper="0.04" effort="10" velocity="0.1"/></joint>)"
      R"(<joint name="j_finger_r" type="prismatic"><parent link="base"/><child link="finger_r"/><axis xyz="1 0 0"/>)"
      R"(<limit lower="-0.04" upper="0" effort="10" velocity="0.1"/><mimic joint="j_finger_l" multiplier="-1"/></joint>)"
      R"(</robot>)",
      {joint_to("finger_l", JointKind::PRISMATIC), follower}, "g");
  EXPECT_EQ(test_support::urdfdom_error(urdf), "");
  EXPECT_NE(urdf.find(R"(<param name="mimic">j_finger_l</param>)"), std::string::npos);
}

// Each row pairs a simulator with the names its block must hold and with the package that the
// lookup must find in the spliced text, so generation and lookup are tested against each other.
// "fortress" stands for a value other than "gz" and gets the same names as "classic".
TEST(Ros2ControlBlock, SimulatorRows) {
  struct Case {
    std::string sim, hardware, plugin, plugin_package;
  };
  const std::vector<Case> cases = {
      {"classic", "gazebo_ros2_control/GazeboSystem",
       R"(  <plugin filename="libgazebo_ros2_control.so" name="gazebo_ros2_control">)", "gazebo_ros2_control"},
      {"fortress", "gazebo_ros2_control/GazeboSystem",
       R"(  <plugin filename="libgazebo_ros2_control.so" name="gazebo_ros2_control">)", "gazebo_ros2_control"},
      {"gz", "gz_ros2_control/GazeboSimSystem",
       R"(  <plugin filename="libgz_ros2_control-system.so" name="gz_ros2_control::GazeboSimROS2ControlPlugin">)",
       "gz_ros2_control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sim);
    const std::string block = generate_ros2_control_block({kMixed[0]}, "robot", c.sim);
    const auto lines = lines_of(block);
    EXPECT_EQ(lines[0], R"(<ros2_control name="GazeboSystem" type="system">)");
    EXPECT_EQ(lines[2], "    <plugin>" + c.hardware + "</plugin>");
    EXPECT_EQ(lines[13], c.plugin);
    // The package that serves the plugin is the one the block needs.
    EXPECT_EQ(control_plugin_packages(inject_ros2_control("<robot name=\"r\">\n</robot>\n", {kMixed[0]}, "r", c.sim)),
              std::vector<std::string>{c.plugin_package});
  }
  // No plugin, or only a name that merely mentions the file: nothing to depend on.
  EXPECT_EQ(control_plugin_packages("<robot name=\"r\"/>"), std::vector<std::string>{});
  EXPECT_EQ(control_plugin_packages("<!-- libgz_ros2_control-system.so --><robot/>"), std::vector<std::string>{});
}

TEST(Ros2ControlBlock, ControllersPackage) {
  const auto parameters = [](const std::string& block) { return lines_of(block)[14]; };
  EXPECT_EQ(parameters(generate_ros2_control_block({kMixed[0]}, "rover")),
            "    <parameters>$(find rover_description)/config/controllers.yaml</parameters>");
  // An empty package name counts as none given, so the robot's name is used as when the argument
  // is absent.
  EXPECT_EQ(parameters(generate_ros2_control_block({kMixed[0]}, "rover", "gz", std::string())),
            "    <parameters>$(find rover_description)/config/controllers.yaml</parameters>");
  // A given package name is taken whole: neither the robot's name nor "_description" is added.
  EXPECT_EQ(parameters(generate_ros2_control_block({kMixed[0]}, "rover", "gz", std::string("rover_control"))),
            "    <parameters>$(find rover_control)/config/controllers.yaml</parameters>");
}

TEST(Ros2ControlBlock, NoMovableJointGivesNothing) {
  EXPECT_EQ(generate_ros2_control_block({}), "");
  EXPECT_EQ(generate_ros2_control_block({joint_to("lid", JointKind::FIXED), joint_to("ball", JointKind::SPHERICAL)}), "");
  const std::string urdf = "<robot name=\"r\">\n</robot>\n";
  // The text must come back byte for byte, without even the line feed that a splice would add.
  EXPECT_EQ(inject_ros2_control(urdf, {joint_to("lid", JointKind::FIXED)}), urdf);
}

TEST(Ros2ControlBlock, SpliceBeforeEveryRobotEnd) {
  const std::vector<JointPrediction> arm = {kMixed[0]};
  const std::string block = generate_ros2_control_block(arm);
  const std::string urdf = "<robot name=\"r\">\n  <link name=\"base\"/>\n  </robot>\n";
  // The splice goes right before the tag itself, so the two spaces that indented "</robot>" now
  // lead the block's first line and the closing tag starts a line of its own.
  EXPECT_EQ(inject_ros2_control(urdf, arm), "<robot name=\"r\">\n  <link name=\"base\"/>\n  " + block +
                                                "\n</robot>\n");
  // Two closing tags (one in a comment) get two blocks.
  const std::string twice = "<robot name=\"r\"><!-- </robot> --></robot>";
  // The search is on plain text and knows nothing of comments, hence the block inside the comment
  // too.
  EXPECT_EQ(inject_ros2_control(twice, arm),
            "<robot name=\"r\"><!-- " + block + "\n</robot> -->" + block + "\n</robot>");
  // Splicing again, or a marker even inside a comment, changes nothing.
  const std::string once = inject_ros2_control(urdf, arm);
  EXPECT_EQ(inject_ros2_control(once, arm), once);
  const std::string marked = "<robot name=\"r\"><!-- <ros2_control --></robot>";
  EXPECT_EQ(inject_ros2_control(marked, arm), marked);
  // A self-closed robot element has no closing tag to splice before, so the text stays as it was.
  EXPECT_EQ(inject_ros2_control("<robot name=\"r\"/>", arm), "<robot name=\"r\"/>");
}

// A joint name that holds a quote and whole tags must remain one attribute value. Written
// unescaped, this one would close its joint tag and add a plugin element, which the count below
// would catch.
TEST(Ros2ControlBlock, CraftedNamesStayNames) {
  const std::string crafted = R"(x"/><plugin filename="evil.so" name="evil"/><joint name="y)";
  const std::string urdf = "<robot name=\"r\">\n  <link name=\"base\"/>\n</robot>\n";
  // The robot name "r&d" does not reach the block here, because the package is given; "p<kg>"
  // does, as element text.
  const std::string spliced =
      inject_ros2_control(urdf, {joint_to(crafted, JointKind::REVOLUTE)}, "r&d", "gz", std::string("p<kg>"));
  const xml::Element root = xml::parse(spliced);
  int plugins = 0;
  xml::walk(root, [&](const xml::Element& e) {
    plugins += e.tag == "plugin" ? 1 : 0;
    return true;
  });
  EXPECT_EQ(plugins, 2);  // the hardware plugin and the Gazebo plugin, nothing more
  const xml::Element* block = root.find("ros2_control");
  ASSERT_NE(block, nullptr);
  // Reading the name back whole shows that escaping kept its characters and did not strip or
  // replace them.
  EXPECT_EQ(*block->find("joint")->get("name"), "j_" + crafted);
  EXPECT_EQ(root.find("gazebo")->find("plugin")->find("parameters")->text,
            "$(find p<kg>)/config/controllers.yaml");
  EXPECT_EQ(test_support::urdfdom_error(spliced), "");
}

// Names holding line ends, tabs or other control characters: every text
// stays well-formed XML, an attribute reads back with its line ends and
// tabs, and a character XML cannot carry becomes U+FFFD.
TEST(Ros2ControlBlock, ControlCharactersInNamesKeepTheDocumentsWellFormed) {
  struct Case {
    std::string name, read_back;
  };
  // A parser turns a raw line end or tab in an attribute into a space, so the first two names read
  // back intact only if they were written as character references. In the third, each of the two
  // control characters becomes its own U+FFFD, the bytes EF BF BD. The last is a plain name that
  // must pass unchanged.
  const Case cases[] = {
      {"arm\nleft", "arm\nleft"},
      {"arm\r\n\tleft", "arm\r\n\tleft"},
      {std::string("bell\x07") + "\x01", "bell\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"plain_name", "plain_name"},
  };
  const std::string urdf = "<robot name=\"r\">\n  <link name=\"base\"/>\n</robot>\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<JointPrediction> joints = {joint_to(c.name, JointKind::REVOLUTE)};
    // Both writers of joint names get the same input. The package name also carries a control
    // character, so the element text must stay well-formed as well as the attributes.
    for (const std::string& text : {inject_ros2_control(urdf, joints, "r\nd", "gz", std::string("p\x02kg")),
                                    hardware_stub_xacro(joints)}) {
      xml::Element root;
      ASSERT_NO_THROW(root = xml::parse(text)) << text;
      std::vector<std::string> names;
      xml::walk(root, [&](const xml::Element& e) {
        if (e.tag == "joint" && e.get("name")) names.push_back(*e.get("name"));
        return true;
      });
      // Comparing the whole list also fails when a name has split into further joints or has been
      // lost.
      EXPECT_EQ(names, std::vector<std::string>{"j_" + c.read_back});
    }
  }
}

}  // namespace
}  // namespace vantorel::exporters
