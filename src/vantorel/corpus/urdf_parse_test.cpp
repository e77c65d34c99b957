/*
 * Tests the URDF reader through files written to a temporary folder, and has_unexpanded_xacro and
 * parse_joint directly on short texts. One table covers the failures and what a failed record
 * still holds; one large document packs many fallback and precedence rules into a single parse.
 * Expected values are compared as whole records, so an unexpected extra value fails as well.
 */
#include "vantorel/corpus/urdf_parse.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::corpus {
namespace {

using test_support::TempDir;

// Messages are compared by prefix, so a read error may continue with further detail. A failed
// record must still carry its name and path.
TEST(ParseUrdfFile, ErrorTable) {
  TempDir dir;
  struct Case {
    std::string file;
    std::optional<std::string> text;  // nullopt: the file is not written
    std::string error_prefix;
    std::string name;
  };
  // The expected names are file stems, even where the robot element says name='r', because that
  // attribute is read after the last check. "x.urdf.xacro" loses just its last suffix. In the
  // ns.urdf row the parser puts the namespace into the tag, which then no longer equals "robot".
  const Case cases[] = {
      {"missing.urdf", std::nullopt, "read failed: [Errno 2] No such file or directory", "missing"},
      {"x.urdf.xacro", "<robot name='r'><link name='${a}'/></robot>", "unexpanded-xacro", "x.urdf"},
      {"m.urdf", "<robot name='r'><xacro:macro name='m'/></robot>", "unexpanded-xacro", "m"},
      {"empty.urdf", "", "xml parse error: no element found: line 1, column 0", "empty"},
      {"bad.urdf", "<robot>\n<link></robot>", "xml parse error: mismatched tag: line 2, column 8", "bad"},
      {"deep.urdf", "<sdf><model><robot name='r'/></model></sdf>", "no <robot> root (got <sdf>)", "deep"},
      {"ns.urdf", "<robot xmlns='urn:r' name='r'/>", "no <robot> root (got <{urn:r}robot>)", "ns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.text) dir.write(c.file, *c.text);
    const ParsedRobot robot = parse_urdf_file(dir.path() / c.file);
    ASSERT_FALSE(robot.ok());
    EXPECT_EQ(robot.error->substr(0, c.error_prefix.size()), c.error_prefix) << *robot.error;
    EXPECT_EQ(robot.name, c.name);
    EXPECT_EQ(robot.path, (dir.path() / c.file).string());
    EXPECT_TRUE(robot.links.empty());
    EXPECT_TRUE(robot.joints.empty());
  }
  const ParsedRobot directory = parse_urdf_file(dir.path());
  // 29 is the length of the expected text, its trailing blank included.
  EXPECT_EQ(directory.error->substr(0, 29), "read failed: [Errno 21] Is a ");
}

// Flat URDFs often keep the xacro command in a comment; that is no markup.
TEST(ParseUrdfFile, XacroMarkersInCommentsDoNotCount) {
  EXPECT_FALSE(has_unexpanded_xacro("<!-- xacro ${x} <xacro:include/> --><robot/>"));
  // Declaring the namespace is not markup: the needle is "<xacro:", bracket included.
  EXPECT_FALSE(has_unexpanded_xacro("<robot xmlns:xacro='http://ros.org/wiki/xacro'/>"));
  EXPECT_TRUE(has_unexpanded_xacro("<!-- ok --><robot name='${n}'/>"));
  // The markup sits between two comments, so the scan has to resume after the first one.
  EXPECT_TRUE(has_unexpanded_xacro("<robot><!-- a --><xacro:m/><!-- b --></robot>"));
  EXPECT_FALSE(has_unexpanded_xacro("<robot/><!-- unterminated ${x}"));
}

TEST(ParseUrdfFile, ReadsLinksThenJointsInDocumentOrder) {
  TempDir dir;
  // The robot is wrapped in an sdf element and has no name, and a joint precedes the links, so the
  // parse must find the robot one level down, use the stem "arm" and still sort children into the
  // two lists.
  const auto path = dir.write("arm.URDF", R"(<?xml version="1.0"?>
<sdf><robot>
  <joint name="j1" type="revolute">
    <parent link="a"/><child link="b"/>
    <origin xyz="1 2" rpy="0 0 1.5"/>
    <axis xyz="0 2 0"/>
    <limit lower="-1" effort="oops"/>
    <mimic joint="j0"/>
  </joint>
  <link name="a">
    <inertial><mass value="2.5"/></inertial>
    <visual><origin xyz="1 0 0"/></visual>
    <visual><geometry><box size="1 2"/></geometry></visual>
    <collision><geometry><box size="1 1 1"/><mesh filename="m.stl" scale="0.001"/></geometry></collision>
  </link>
  <gazebo><link name="ghost"/></gazebo>
  <link name="a"><inertial><inertia ixx="1e-3"/><origin xyz="1 2"/><mass value="x"/></inertial>
    <visual><geometry><sphere/><cylinder radius="0.1"/></geometry></visual>
    <collision><geometry/></collision></link>
  <joint/>
</robot></sdf>)");
  const ParsedRobot robot = parse_urdf_file(path);
  ASSERT_TRUE(robot.ok()) << *robot.error;
  EXPECT_EQ(robot.name, "arm");
  // Both links named "a" are kept, as names are not made unique; "ghost" is not a direct child of
  // the robot and is left out.
  ASSERT_EQ(robot.links.size(), 2u);
  const Link& first = robot.links[0];
  EXPECT_EQ(first.inertial, (Inertial{2.5, {0, 0, 0}, {0, 0, 0}, std::nullopt}));
  EXPECT_EQ(first.visual, std::nullopt);  // the first visual has no geometry
  // The mesh wins over the box written before it, and the one-number scale is filled up with 1.0.
  EXPECT_EQ(first.collision, (Geometry{"mesh", "m.stl", Triple{0.001, 1.0, 1.0}, std::nullopt}));
  const Link& second = robot.links[1];
  // The mass "x" is unreadable and so absent, while the five missing inertia terms are zero.
  EXPECT_EQ(second.inertial,
            (Inertial{std::nullopt, {1, 2, 0}, {0, 0, 0}, std::array<double, 6>{0.001, 0, 0, 0, 0, 0}}));
  // The cylinder is looked up before the sphere, although the sphere comes first in the document;
  // its missing length reads as 0.0.
  EXPECT_EQ(second.visual, (Geometry{"cylinder", std::nullopt, std::nullopt, std::vector<double>{0.1, 0.0}}));
  EXPECT_EQ(second.collision, Geometry{"none"});

  ASSERT_EQ(robot.joints.size(), 2u);
  const Joint& j1 = robot.joints[0];
  EXPECT_EQ(j1.type, "revolute");
  EXPECT_EQ(j1.parent, "a");
  EXPECT_EQ(j1.origin_xyz, (Triple{1, 2, 0}));
  EXPECT_EQ(j1.axis, (Triple{0, 2, 0}));
  EXPECT_EQ(j1.axis_canonical, "+Y");
  // The unreadable effort "oops" ends like the missing upper and velocity: absent, not zero.
  EXPECT_EQ(j1.limit, (JointLimit{-1.0, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(j1.mimic, (JointMimic{"j0", std::nullopt, std::nullopt}));
  EXPECT_EQ(j1.dynamics, std::nullopt);
  const Joint& bare = robot.joints[1];
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.type, "unknown");
  EXPECT_EQ(bare.axis, std::nullopt);
  EXPECT_EQ(bare.axis_canonical, std::nullopt);
  EXPECT_EQ(bare.limit, std::nullopt);

  // Records survive a JSON round trip, absent values included.
  EXPECT_EQ(to_json(robot).get<ParsedRobot>(), robot);
  ParsedRobot failed = parse_urdf_file(dir.path() / "missing.urdf");
  EXPECT_EQ(to_json(failed).get<ParsedRobot>(), failed);
}

TEST(ParseJoint, AxisAndTypeEdgeCases) {
  struct Case {
    std::string xml;
    std::string type;
    std::optional<Triple> axis;
    std::optional<std::string> canonical;
  };
  // The type is kept as written, case and emptiness included. In 'x 1' the unreadable token holds
  // its place as 0 and the third value is filled in, giving (0, 1, 0) and "+Y".
  const Case cases[] = {
      {"<joint type='Revolute'><axis xyz='0 0 -1'/></joint>", "Revolute", Triple{0, 0, -1}, "-Z"},
      {"<joint type=''><axis/></joint>", "", Triple{0, 0, 0}, "zero"},
      {"<joint type='floating'><axis xyz='x 1'/></joint>", "floating", Triple{0, 1, 0}, "+Y"},
      {"<joint><dynamics damping='1'/></joint>", "unknown", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const Joint joint = parse_joint(xml::parse(c.xml));
    EXPECT_EQ(joint.type, c.type);
    EXPECT_EQ(joint.axis, c.axis);
    EXPECT_EQ(joint.axis_canonical, c.canonical);
    // The deviation must be present exactly when the axis is, also for a "zero" axis.
    EXPECT_EQ(joint.axis_deviation_deg.has_value(), c.axis.has_value());
  }
  EXPECT_EQ(parse_joint(xml::parse("<joint><dynamics damping='1'/></joint>")).dynamics,
            (JointDynamics{1.0, std::nullopt}));
}

}  // namespace
}  // namespace vantorel::corpus
