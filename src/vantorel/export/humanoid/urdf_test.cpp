/*
 * Checks the URDF queries on small inline documents and literal names, comparing whole results so
 * that order, duplicates and omissions all count. Each test builds its own input and shares
 * nothing with the others. Malformed input is tested beside the good cases, with
 * std::invalid_argument expected for a joint without a child, a limit that is no number and a bad
 * rpy text. Loops over cases carry a scoped trace so that a failure names its case.
 */
#include "vantorel/export/humanoid/urdf.h"

#include <gtest/gtest.h>

#include <numbers>
#include <Eigen/Geometry>
#include <stdexcept>

namespace vantorel::exporters {
namespace {

TEST(HumanoidUrdf, BaseSideSplitsOnExactPrefixes) {
  const struct {
    const char* name;
    const char* base;
    const char* side;
  } cases[] = {
      {"j_left_hip_pitch", "hip_pitch", "left"},
      {"j_right_knee", "knee", "right"},
      {"right_knee", "knee", "right"},  // no "j_": the side is still found
      {"j_torso", "torso", "center"},
      {"j_leftknee", "leftknee", "center"},  // the side word needs its underscore
      {"J_left_knee", "J_left_knee", "center"},  // case-sensitive: nothing stripped
      {"j_left_", "", "left"},
      {"j_j_left_knee", "j_left_knee", "center"},  // one "j_" only
      {"j_base_forward", "base_forward", "center"},
  };
  // For j_left_ the prefix cut leaves left_, and taking the text from position 5 of those five
  // characters gives an empty role, not an exception.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joint_base_side(c.name), (BaseSide{c.base, c.side}));
  }
}

TEST(HumanoidUrdf, RootLinkIsTheLinkNoJointHoldsAsChild) {
  // Listed child-first; a fixed joint's child counts as a child too.
  const xml::Element child_first = xml::parse(R"(<robot name="r">
    <link name="hand"/><link name="arm"/><link name="pelvis_x"/>
    <joint name="j_hand" type="fixed"><parent link="arm"/><child link="hand"/></joint>
    <joint name="j_arm" type="revolute"><parent link="pelvis_x"/><child link="arm"/></joint>
  </robot>)");
  // hand and arm come first in the document but are both children, so the scan passes them and
  // stops at the third link.
  EXPECT_EQ(humanoid_root_link(child_first), "pelvis_x");
  for (const char* text : {R"(<robot name="r"/>)",
                           R"(<robot name="r"><link name="a"/><link name="b"/>
                                <joint name="x"><parent link="a"/><child link="b"/></joint>
                                <joint name="y"><parent link="b"/><child link="a"/></joint></robot>)"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(humanoid_root_link(xml::parse(text)), "pelvis");
  }
  // Link a would qualify as root, but the joint pass runs first and throws before the links are
  // looked at.
  EXPECT_THROW(humanoid_root_link(xml::parse(R"(<robot><link name="a"/><joint name="x"><parent link="a"/></joint></robot>)")),
               std::invalid_argument);
}

TEST(HumanoidUrdf, MovableJointsAndTheirLimits) {
  const xml::Element root = xml::parse(R"(<robot name="r">
    <joint name="hip" type="revolute"><limit lower="-1.5" upper="2" effort="1" velocity="1"/></joint>
    <joint name="wheel" type="continuous"><limit lower="-1" upper="1"/></joint>
    <joint name="weld" type="fixed"><limit lower="-1" upper="1"/></joint>
    <joint name="slide" type="prismatic"><limit lower="0" upper="0.04"/><limit lower="9" upper="9"/></joint>
    <joint name="float" type="floating"/>
    <joint name="wrist" type="revolute"><limit effort="3" velocity="2"/></joint>
    <joint name="plane" type="planar"/>
    <joint name="odd" type="Revolute"><limit lower="0" upper="1"/></joint>
    <joint name="bare" type="revolute"/>
    <joint name="untyped"><limit lower="0" upper="1"/></joint>
    <joint name="slide" type="prismatic"><limit lower="0" upper="0.05"/></joint>
  </robot>)");
  // slide appears twice because names are not merged here, while odd is left out for its capital
  // letter and untyped for its missing type.
  EXPECT_EQ(humanoid_movable_joints(root), (std::vector<std::string>{"hip", "wheel", "slide", "wrist", "bare", "slide"}));
  // Continuous joints never, a limit with effort only not, the first <limit>
  // only; a repeated name keeps its place and takes the later bounds.
  EXPECT_EQ(humanoid_joint_limits(root), (JointLimits{{"hip", {-1.5, 2.0}}, {"slide", {0.0, 0.05}}}));
  EXPECT_THROW(humanoid_joint_limits(xml::parse(R"(<robot><joint name="a" type="revolute"><limit lower="x" upper="1"/></joint></robot>)")),
               std::invalid_argument);
}

TEST(HumanoidUrdf, RpyMatrixIsRzRyRx) {
  // A tolerance of zero works here because the identity is returned directly, with no sine or
  // cosine rounding.
  EXPECT_TRUE(rpy_matrix(std::nullopt).isIdentity(0.0));
  EXPECT_TRUE(rpy_matrix("").isIdentity(0.0));
  Eigen::Matrix3d yaw90, roll90, mixed;
  yaw90 << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  roll90 << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  EXPECT_TRUE(rpy_matrix("0 0 1.5707963267948966").isApprox(yaw90, 1e-12));
  EXPECT_TRUE(rpy_matrix("1.5707963267948966\t0\n0").isApprox(roll90, 1e-12));
  // The order matters: roll first, then pitch, then yaw, about fixed axes.
  const Eigen::Matrix3d expected = (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  EXPECT_TRUE(rpy_matrix("0.1 -0.2 0.3").isApprox(expected, 1e-12));
  // Two and four pieces fail the count, a b c passes the count but fails as numbers, and the lone
  // space yields no pieces.
  for (const char* bad : {"0 0", "0 0 0 0", "a b c", " "}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(rpy_matrix(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace vantorel::exporters
