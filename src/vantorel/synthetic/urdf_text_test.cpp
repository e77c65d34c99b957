/*
 * Pins the URDF text down to the byte. Three complete documents are compared with what the
 * generator and the writer produce together from seed 0, so a changed draw and a changed format
 * both show up there. The other tests feed hand-made records to the writer: an empty robot, single
 * links with known inertias, a joint of each type, and names full of markup characters, which are
 * parsed back instead of compared as text. Their expected values can be worked out by hand.
 */
#include "vantorel/synthetic/urdf_text.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "vantorel/xml/element_tree.h"

namespace vantorel::synthetic {
namespace {

// The first three robots of seed 0, as the dataset command writes them.
const std::array<const char*, 3> kSeedZero = {
    R"urdf(<?xml version="1.0"?>
<!-- SPDX-License-Identifier: Apache-2.0 -->
<!-- synthetic: vantorel B4 procedural robot -->
<robot name="synth_0000">
  <link name="base">
    <visual><geometry><box size="0.1758 0.1758 0.1758"/></geometry></visual>
    <collision><geometry><box size="0.1758 0.1758 0.1758"/></geometry></collision>
    <inertial><mass value="1.0000"/><inertia ixx="0.005151" iyy="0.005151" izz="0.005151" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_1">
    <visual><geometry><cylinder radius="0.0490" length="0.0986"/></geometry></visual>
    <collision><geometry><cylinder radius="0.0490" length="0.0986"/></geometry></collision>
    <inertial><mass value="0.5591"/><inertia ixx="0.000788" iyy="0.000788" izz="0.000670" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_2">
    <visual><geometry><box size="0.0895 0.0375 0.0573"/></geometry></visual>
    <collision><geometry><box size="0.0895 0.0375 0.0573"/></geometry></collision>
    <inertial><mass value="0.5914"/><inertia ixx="0.000231" iyy="0.000556" izz="0.000464" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_3">
    <visual><geometry><cylinder radius="0.0368" length="0.0854"/></geometry></visual>
    <collision><geometry><cylinder radius="0.0368" length="0.0854"/></geometry></collision>
    <inertial><mass value="0.2581"/><inertia ixx="0.000244" iyy="0.000244" izz="0.000175" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_4">
    <visual><geometry><box size="0.0890 0.0548 0.0400"/></geometry></visual>
    <collision><geometry><box size="0.0890 0.0548 0.0400"/></geometry></collision>
    <inertial><mass value="0.4651"/><inertia ixx="0.000179" iyy="0.000369" izz="0.000423" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_5">
    <visual><geometry><box size="0.1195 0.0563 0.0599"/></geometry></visual>
    <collision><geometry><box size="0.1195 0.0563 0.0599"/></geometry></collision>
    <inertial><mass value="0.3446"/><inertia ixx="0.000194" iyy="0.000513" izz="0.000501" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <joint name="j_1" type="fixed">
    <parent link="base"/><child link="link_1"/>
    <origin xyz="0.0965 0.0392 0.0175" rpy="0 0 0"/>
    
  </joint>
  <joint name="j_2" type="fixed">
    <parent link="base"/><child link="link_2"/>
    <origin xyz="0.0903 0.0230 0.0719" rpy="0 0 0"/>
    
  </joint>
  <joint name="j_3" type="prismatic">
    <parent link="link_2"/><child link="link_3"/>
    <origin xyz="0.1757 -0.0023 0.0692" rpy="0 0 0"/>
    <axis xyz="1 0 0"/><limit lower="-0.7605" upper="0.7605" effort="3.19" velocity="1.0"/>
  </joint>
  <joint name="j_4" type="continuous">
    <parent link="link_3"/><child link="link_4"/>
    <origin xyz="0.0748 0.0068 0.0191" rpy="0 0 0"/>
    <axis xyz="1 0 0"/><limit effort="4.21" velocity="1.0"/>
  </joint>
  <joint name="j_5" type="revolute">
    <parent link="link_4"/><child link="link_5"/>
    <origin xyz="0.1419 0.0047 0.0652" rpy="0 0 0"/>
    <axis xyz="0 1 0"/><limit lower="-1.0403" upper="1.0403" effort="3.41" velocity="1.0"/>
  </joint>
</robot>
)urdf",
    R"urdf(<?xml version="1.0"?>
<!-- SPDX-License-Identifier: Apache-2.0 -->
<!-- synthetic: vantorel B4 procedural robot -->
<robot name="synth_0001">
  <link name="base">
    <visual><geometry><box size="0.1288 0.1288 0.1288"/></geometry></visual>
    <collision><geometry><box size="0.1288 0.1288 0.1288"/></geometry></collision>
    <inertial><mass value="1.0000"/><inertia ixx="0.002763" iyy="0.002763" izz="0.002763" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_1">
    <visual><geometry><cylinder radius="0.0295" length="0.0742"/></geometry></visual>
    <collision><geometry><cylinder radius="0.0295" length="0.0742"/></geometry></collision>
    <inertial><mass value="0.1919"/><inertia ixx="0.000130" iyy="0.000130" izz="0.000084" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_2">
    <visual><geometry><box size="0.1139 0.0553 0.0569"/></geometry></visual>
    <collision><geometry><box size="0.1139 0.0553 0.0569"/></geometry></collision>
    <inertial><mass value="0.5615"/><inertia ixx="0.000295" iyy="0.000759" izz="0.000750" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_3">
    <visual><geometry><cylinder radius="0.0374" length="0.0951"/></geometry></visual>
    <collision><geometry><cylinder radius="0.0374" length="0.0951"/></geometry></collision>
    <inertial><mass value="0.4301"/><inertia ixx="0.000474" iyy="0.000474" izz="0.000301" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_4">
    <visual><geometry><box size="0.0594 0.0519 0.0335"/></geometry></visual>
    <collision><geometry><box size="0.0594 0.0519 0.0335"/></geometry></collision>
    <inertial><mass value="0.2102"/><inertia ixx="0.000067" iyy="0.000082" izz="0.000109" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_5">
    <visual><geometry><box size="0.0436 0.0472 0.0573"/></geometry></visual>
    <collision><geometry><box size="0.0436 0.0472 0.0573"/></geometry></collision>
    <inertial><mass value="0.3671"/><inertia ixx="0.000169" iyy="0.000159" izz="0.000126" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_6">
    <visual><geometry><box size="0.0884 0.0358 0.0591"/></geometry></visual>
    <collision><geometry><box size="0.0884 0.0358 0.0591"/></geometry></collision>
    <inertial><mass value="0.4591"/><inertia ixx="0.000183" iyy="0.000433" izz="0.000348" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <joint name="j_1" type="fixed">
    <parent link="base"/><child link="link_1"/>
    <origin xyz="0.1297 0.0157 0.0381" rpy="0 0 0"/>
    
  </joint>
  <joint name="j_2" type="prismatic">
    <parent link="base"/><child link="link_2"/>
    <origin xyz="0.1589 0.0025 0.0417" rpy="0 0 0"/>
    <axis xyz="0 1 0"/><limit lower="-0.7355" upper="0.7355" effort="0.00" velocity="1.0"/>
  </joint>
  <joint name="j_3" type="fixed">
    <parent link="link_2"/><child link="link_3"/>
    <origin xyz="0.0607 0.0113 0.0389" rpy="0 0 0"/>
    
  </joint>
  <joint name="j_4" type="fixed">
    <parent link="link_3"/><child link="link_4"/>
    <origin xyz="0.1054 -0.0438 0.0626" rpy="0 0 0"/>
    
  </joint>
  <joint name="j_5" type="continuous">
    <parent link="link_4"/><child link="link_5"/>
    <origin xyz="0.0662 -0.0311 0.0664" rpy="0 0 0"/>
    <axis xyz="1 0 0"/>
  </joint>
  <joint name="j_6" type="revolute">
    <parent link="base"/><child link="link_6"/>
    <origin xyz="0.1541 0.0437 0.0018" rpy="0 0 0"/>
    <axis xyz="0 0 1"/><limit lower="-0.9256" upper="0.9256" effort="0.00" velocity="1.0"/>
  </joint>
</robot>
)urdf",
    R"urdf(<?xml version="1.0"?>
<!-- SPDX-License-Identifier: Apache-2.0 -->
<!-- synthetic: vantorel B4 procedural robot -->
<robot name="synth_0002">
  <link name="base">
    <visual><geometry><box size="0.1070 0.1070 0.1070"/></geometry></visual>
    <collision><geometry><box size="0.1070 0.1070 0.1070"/></geometry></collision>
    <inertial><mass value="1.0000"/><inertia ixx="0.001908" iyy="0.001908" izz="0.001908" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_1">
    <visual><geometry><cylinder radius="0.0305" length="0.0680"/></geometry></visual>
    <collision><geometry><cylinder radius="0.0305" length="0.0680"/></geometry></collision>
    <inertial><mass value="0.3518"/><inertia ixx="0.000218" iyy="0.000218" izz="0.000164" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_2">
    <visual><geometry><box size="0.1173 0.0317 0.0503"/></geometry></visual>
    <collision><geometry><box size="0.1173 0.0317 0.0503"/></geometry></collision>
    <inertial><mass value="0.5227"/><inertia ixx="0.000154" iyy="0.000710" izz="0.000643" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_3">
    <visual><geometry><cylinder radius="0.0395" length="0.0889"/></geometry></visual>
    <collision><geometry><cylinder radius="0.0395" length="0.0889"/></geometry></collision>
    <inertial><mass value="0.4288"/><inertia ixx="0.000449" iyy="0.000449" izz="0.000334" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <link name="link_4">
    <visual><geometry><cylinder radius="0.0383" length="0.1173"/></geometry></visual>
    <collision><geometry><cylinder radius="0.0383" length="0.1173"/></geometry></collision>
    <inertial><mass value="0.3951"/><inertia ixx="0.000598" iyy="0.000598" izz="0.000290" ixy="0" ixz="0" iyz="0"/></inertial>
  </link>
  <joint name="j_1" type="revolute">
    <parent link="base"/><child link="link_1"/>
    <origin xyz="0.1409 -0.0109 0.0208" rpy="0 0 0"/>
    <axis xyz="1 0 0"/><limit lower="-1.4044" upper="1.4044" effort="4.61" velocity="1.0"/>
  </joint>
  <joint name="j_2" type="revolute">
    <parent link="link_1"/><child link="link_2"/>
    <origin xyz="0.0652 0.0421 0.0532" rpy="0 0 0"/>
    <axis xyz="0 1 0"/><limit lower="-0.5132" upper="0.5132" effort="4.60" velocity="1.0"/>
  </joint>
  <joint name="j_3" type="revolute">
    <parent link="link_2"/><child link="link_3"/>
    <origin xyz="0.0516 0.0242 0.0269" rpy="0 0 0"/>
    <axis xyz="0 0 1"/><limit lower="-0.5457" upper="0.5457" effort="0.00" velocity="1.0"/>
  </joint>
  <joint name="j_4" type="fixed">
    <parent link="link_3"/><child link="link_4"/>
    <origin xyz="0.0672 -0.0190 0.0599" rpy="0 0 0"/>
    
  </joint>
</robot>
)urdf",
};

TEST(RobotToUrdf, WritesTheFirstThreeRobotsOfSeedZeroByteForByte) {
  // One generator serves all three robots, so each starts where the one before it stopped. A
  // single extra draw in robot 0 would carry over into robots 1 and 2.
  PyRandom rng(0);
  // For seed 0 the first randint(3, 8) is 6, which gives synth_0000 its base and five more links.
  // The base edge 0.1758 with mass 1 then gives 2 * 0.1758 * 0.1758 / 12 = 0.005151 for all three
  // moments.
  for (std::size_t i = 0; i < kSeedZero.size(); ++i) {
    SCOPED_TRACE(i);
    // The prefix synth_000 pads to four digits only while i has one digit. The expected strings
    // contain lines of four spaces for fixed joints, so an editor that strips trailing blanks
    // breaks this comparison.
    EXPECT_EQ(robot_to_urdf(generate_robot(rng, "synth_000" + std::to_string(i))), kSeedZero[i]);
  }
}

TEST(RobotToUrdf, EmptyRobotIsTheHeaderAndTheClosingTag) {
  // Without links and joints both loops add nothing, and the closing tag directly follows the
  // header. SynthRobot allows this, although generate_robot never returns a robot without a base.
  EXPECT_EQ(robot_to_urdf(SynthRobot{"r"}, "MIT"),
            "<?xml version=\"1.0\"?>\n<!-- SPDX-License-Identifier: MIT -->\n"
            "<!-- synthetic: vantorel B4 procedural robot -->\n<robot name=\"r\">\n</robot>\n");
  // Leaving out the second argument must give the default licence.
  EXPECT_NE(robot_to_urdf(SynthRobot{"r"}).find("SPDX-License-Identifier: Apache-2.0 -->"), std::string::npos);
  // The identifier holds two hyphens in a row and is refused before any text is returned.
  EXPECT_THROW(robot_to_urdf(SynthRobot{"r"}, "MIT -->"), std::invalid_argument);
}

TEST(RobotToUrdf, ClosedFormInertiaOfBoxesAndCylinders) {
  // Three different edges make each moment distinct, so swapped axes cannot pass: (4 + 9) / 12, (1
  // + 9) / 12 and (1 + 4) / 12.
  const auto box = inertia_box(1.0, 1.0, 2.0, 3.0);
  // The tolerance leaves room for rounding in the last bits of the divisions.
  EXPECT_NEAR(box[0], 13.0 / 12.0, 1e-15);
  EXPECT_NEAR(box[1], 10.0 / 12.0, 1e-15);
  EXPECT_NEAR(box[2], 5.0 / 12.0, 1e-15);
  // The same box as text: sizes and mass with four decimals, moments with six, so 13/12 reads
  // 1.083333 and 5/12 reads 0.416667.
  EXPECT_EQ(link_xml({"b", "box", {1.0, 2.0, 3.0}, 1.0}),
            "  <link name=\"b\">\n"
            "    <visual><geometry><box size=\"1.0000 2.0000 3.0000\"/></geometry></visual>\n"
            "    <collision><geometry><box size=\"1.0000 2.0000 3.0000\"/></geometry></collision>\n"
            "    <inertial><mass value=\"1.0000\"/><inertia ixx=\"1.083333\" iyy=\"0.833333\" izz=\"0.416667\" "
            "ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>\n"
            "  </link>\n");
  // Any other shape with two dims is a cylinder along z.
  for (const char* shape : {"cylinder", "capsule"}) {
    const std::string text = link_xml({"c", shape, {0.5, 2.0}, 2.0});
    EXPECT_NE(text.find("<cylinder radius=\"0.5000\" length=\"2.0000\"/>"), std::string::npos) << shape;
    // The two cross moments are equal by symmetry about z: 2 * (3 * 0.25 + 4) / 12 = 0.791667,
    // while izz is 2 * 0.25 / 2 = 0.25.
    EXPECT_NE(text.find("ixx=\"0.791667\" iyy=\"0.791667\" izz=\"0.250000\""), std::string::npos) << shape;
  }
  // The count must match exactly: one dim too few for a box and one too many for a cylinder both
  // throw.
  EXPECT_THROW(link_xml({"b", "box", {1.0, 2.0}, 1.0}), std::invalid_argument);
  EXPECT_THROW(link_xml({"c", "cylinder", {1.0, 2.0, 3.0}, 1.0}), std::invalid_argument);
}

TEST(RobotToUrdf, JointLinesByType) {
  // Pairs a joint with the one line whose content depends on the type's axis and limit; the rest
  // of the block is built the same way for every case.
  struct Case {
    SynthJoint joint;
    std::string fourth_line;
  };
  // The type is fixed, yet an axis is set, so the first case shows that the axis is dropped. The
  // tiny negative y rounds to zero but keeps its sign and is printed as -0.0000. The limits and
  // the effort are left at their defaults of 0.
  const SynthJoint base{"j_1", "base", "link_1", "fixed", {0, 0, 1}, {0.1, -0.00001, 0.0}};
  // Changes a copy of base and returns it, so one case cannot influence the next.
  auto with = [&](std::string type, double lower, double upper, double effort) {
    SynthJoint j = base;
    j.jtype = std::move(type);
    j.lower = lower;
    j.upper = upper;
    j.effort = effort;
    return j;
  };
  // The rows cover each form the fourth line can take. Zero effort removes the limit of a
  // continuous joint but not that of a prismatic one, and 1.23456 is rounded to 1.2346 on both
  // sides of zero.
  const Case cases[] = {
      {with("fixed", 0, 0, 0), "    "},
      {with("continuous", 0, 0, 0.0), "    <axis xyz=\"0 0 1\"/>"},
      {with("continuous", 0, 0, 3.0), "    <axis xyz=\"0 0 1\"/><limit effort=\"3.00\" velocity=\"1.0\"/>"},
      {with("revolute", -1.23456, 1.23456, 2.5),
       "    <axis xyz=\"0 0 1\"/><limit lower=\"-1.2346\" upper=\"1.2346\" effort=\"2.50\" velocity=\"1.0\"/>"},
      {with("prismatic", -0.5, 0.5, 0.0),
       "    <axis xyz=\"0 0 1\"/><limit lower=\"-0.5000\" upper=\"0.5000\" effort=\"0.00\" velocity=\"1.0\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joint.jtype);
    // The expected string adds the line break after fourth_line itself, so the table entries must
    // not end in one.
    EXPECT_EQ(joint_xml(c.joint), "  <joint name=\"j_1\" type=\"" + c.joint.jtype +
                                      "\">\n    <parent link=\"base\"/><child link=\"link_1\"/>\n"
                                      "    <origin xyz=\"0.1000 -0.0000 0.0000\" rpy=\"0 0 0\"/>\n" +
                                      c.fourth_line + "\n  </joint>\n");
  }
}

TEST(RobotToUrdf, NamesAreEscapedSoHostileNamesStayNames) {
  // Written raw, this name would close the attribute and the tag early and add an element to the
  // document.
  SynthRobot robot{"r\"><evil/>"};
  // Between them the four names hold ampersand, less-than, greater-than, double quote and single
  // quote, the five characters for which XML predefines entities.
  robot.links.push_back({"a&b", "box", {0.1, 0.1, 0.1}, 1.0});
  robot.links.push_back({"c<d", "cylinder", {0.1, 0.1}, 1.0});
  // The joint refers to both links by the same raw names. Its limits and effort are omitted and
  // take their defaults.
  robot.joints.push_back({"j'1", "a&b", "c<d", "fixed", {1, 0, 0}, {0, 0, 0}});
  // Reading the text back with a parser tests its meaning, so it does not matter which form of
  // escape stands for a character.
  const xml::Element root = xml::parse(robot_to_urdf(robot));
  // Two links and one joint; an element slipped in through a name would raise the count. ASSERT
  // stops the test here, so the indexing below stays in range.
  ASSERT_EQ(root.children.size(), 3U);
  EXPECT_EQ(*root.get("name"), "r\"><evil/>");
  EXPECT_EQ(*root.children[0].get("name"), "a&b");
  // Index 2 is the joint, because all links are written before the first joint.
  EXPECT_EQ(*root.children[2].get("name"), "j'1");
}

}  // namespace
}  // namespace vantorel::synthetic
