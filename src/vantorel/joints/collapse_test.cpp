/*
 * Pins down when coaxial hinges fold into one, by building tiny joint lists and comparing what the
 * two collapse functions return with what went in. The hinge builder fills the fields a demotion
 * clears or keeps, so a table row needs to spell out little beyond the value under test. Rows sit
 * just either side of a tolerance, such as 1.9 mm and 2.1 mm around the 2 mm bound, so a shifted
 * limit shows up as a failing named row. Part tables are passed in where size or extent along the
 * axis decides; without them the joints alone are judged.
 */
#include "vantorel/joints/collapse.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// Axis, limits and limits_source are filled in so that the tests can see a demotion clear the
// first two and keep the third. With the defaults, two hinges under one parent share the Z line
// and tie on confidence, so a row changes just what it wants to test.
models::JointPrediction hinge(const std::string& parent, const std::string& child, const Vec3& origin = Vec3::Zero(),
                              const Vec3& axis = Vec3::UnitZ(), double confidence = 0.5) {
  auto j = test_support::make_joint(parent, child, JointKind::REVOLUTE, confidence);
  j.axis = axis;
  j.origin_xyz = origin;
  j.limits = std::make_pair(-1.0, 1.0);
  j.limits_source = "mesh";
  j.actuated = true;
  return j;
}

// Unit vector leaning from +Z towards +X, so its dot product with Z is the cosine of the angle:
// 4.9 degrees gives about 0.99635, above the 0.99619 bound, and 5.1 degrees about 0.99604, below
// it.
Vec3 tilted(double deg) {
  const double r = deg * std::numbers::pi / 180.0;
  return {std::sin(r), 0.0, std::cos(r)};
}

// A part whose box is a cube of the given volume.
models::AssemblyPart cube(const std::string& name, double volume) {
  const double s = std::cbrt(volume);
  return test_support::part_from_points({Vec3::Zero(), Vec3::Constant(s)}, name);
}

TEST(RedundantCoaxial, AxisLineToleranceFromBothSides) {
  // Exact equality on purpose: the header writes the cosine out as a literal, so changing the
  // angle without the literal, or the reverse, fails here.
  EXPECT_EQ(COS_ANGLE_TOL, std::cos(ANGLE_TOL_DEG * std::numbers::pi / 180.0));
  struct Case {
    const char* name;
    models::JointPrediction second;
    int collapsed;
  };
  // The first hinge lies on the Z axis through the origin, so an offset in z slides along its line
  // and an offset in x is the distance from it. The name a_1 has the same stem as a, which widens
  // the reach to 6 mm: 5 mm folds although it exceeds 2 mm, 7 mm does not. The row exactly at the
  // bound shows that the angle limit is inclusive.
  const Case cases[] = {
      {"antiparallel, 40 mm along and 1.5 mm off", hinge("P", "b", {0.0015, 0, 0.04}, -Vec3::UnitZ()), 1},
      {"1.9 mm off", hinge("P", "b", {0.0019, 0, 0.04}), 1},
      {"2.1 mm off", hinge("P", "b", {0.0021, 0, 0.04}), 0},
      {"4.9 degrees", hinge("P", "b", {0, 0, 0.04}, tilted(4.9)), 1},
      {"5.1 degrees", hinge("P", "b", {0, 0, 0.04}, tilted(5.1)), 0},
      {"exactly at cos 5 degrees",
       hinge("P", "b", {0, 0, 0.04}, {std::sqrt(1.0 - COS_ANGLE_TOL * COS_ANGLE_TOL), 0.0, COS_ANGLE_TOL}), 1},
      {"another parent", hinge("Q", "b", {0, 0, 0.04}), 0},
      {"instance 5 mm away", hinge("P", "a_1", {0.005, 0, 0}), 1},
      {"instance 7 mm away", hinge("P", "a_1", {0.007, 0, 0}), 0},
      {"zero axis", hinge("P", "b", {0, 0, 0.04}, Vec3::Zero()), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Joints joints = {hinge("P", "a"), c.second};
    auto [out, n] = collapse_redundant_coaxial(joints);
    EXPECT_EQ(n, c.collapsed);
    // Both hinges tie on joints carried and on confidence, so the earlier one stays and must come
    // back untouched.
    EXPECT_EQ(out[0], joints[0]);
    if (c.collapsed) {
      EXPECT_EQ(out[1].kind, JointKind::FIXED);
      EXPECT_EQ(out[1].source, "collapse:redundant-coaxial");
      EXPECT_EQ(out[1].confidence, 0.9);
      EXPECT_FALSE(out[1].axis || out[1].limits);
      EXPECT_EQ(out[1].origin_xyz, joints[1].origin_xyz);
      EXPECT_EQ(out[1].limits_source, joints[1].limits_source);
    } else {
      EXPECT_EQ(out, joints);
    }
  }
}

TEST(RedundantCoaxial, KeeperByOwnJointsThenConfidenceThenOrder) {
  struct Case {
    const char* name;
    Joints joints;
    std::string keeper;
  };
  // In the first row b carries two joints, c one and a none, so b wins at confidence 0.1 over a at
  // 0.99.
  const Case cases[] = {
      {"most joints below",
       {hinge("P", "a", Vec3::Zero(), Vec3::UnitZ(), 0.99), hinge("P", "b", {0, 0, 0.1}, Vec3::UnitZ(), 0.1),
        hinge("P", "c", {0, 0, 0.2}), hinge("b", "x"), hinge("b", "y"), hinge("c", "z")},
       "b"},
      {"then confidence", {hinge("P", "a", Vec3::Zero(), Vec3::UnitZ(), 0.6), hinge("P", "b", {0, 0, 0.1}, Vec3::UnitZ(), 0.95)},
       "b"},
      {"then the earliest", {hinge("P", "a"), hinge("P", "b", {0, 0, 0.1})}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [out, n] = collapse_redundant_coaxial(c.joints);
    // Only the joints under P are checked, because b>x and b>y are themselves coaxial siblings and
    // one of them is demoted too.
    for (const auto& j : out) {
      if (j.parent == "P") {
        EXPECT_EQ(j.kind == JointKind::REVOLUTE, j.child == c.keeper) << j.child;
      }
    }
  }
}

// Hinges of several parents on one line, interleaved: each pools only with
// its own parent's, and with the first of that parent's lines it shares.
TEST(RedundantCoaxial, GroupsStayUnderOneParent) {
  // P has two lines: a and c along Z, e and f along X. Q has b and d, and R has g alone. Later
  // members c, d and f go, which makes three, and the rest stay in input order.
  const Joints joints = {hinge("P", "a"), hinge("Q", "b"), hinge("P", "e", Vec3::Zero(), Vec3::UnitX()),
                         hinge("P", "c", {0, 0, 0.1}), hinge("Q", "d", {0, 0, 0.1}),
                         hinge("P", "f", {0.1, 0, 0}, Vec3::UnitX()), hinge("R", "g", {0, 0, 0.2})};
  auto [out, n] = collapse_redundant_coaxial(joints);
  EXPECT_EQ(n, 3);
  std::vector<std::string> moving;
  for (const auto& j : out) {
    if (j.kind == JointKind::REVOLUTE) moving.push_back(j.child);
  }
  EXPECT_EQ(moving, (std::vector<std::string>{"a", "b", "e", "g"}));
}

TEST(RedundantCoaxial, SubstantialChildrenAreSpared) {
  // The largest part has volume 1.0, so the 3 % bound is 0.03: big at 0.031 is spared, small at
  // 0.029 is not, and edge sits exactly on the bound and is spared. The name ghost has no part,
  // hence no size to spare it.
  const Parts parts = {cube("P", 1.0), cube("a", 0.5), cube("big", 0.031), cube("small", 0.029),
                       test_support::part_from_points({Vec3::Zero(), Vec3(0.03, 1, 1)}, "edge")};
  const Joints joints = {hinge("P", "a"), hinge("P", "big", {0, 0, 0.1}), hinge("P", "small", {0, 0, 0.2}),
                         hinge("P", "edge", {0, 0, 0.3}), hinge("P", "ghost", {0, 0, 0.4})};
  auto [out, n] = collapse_redundant_coaxial(joints, &parts);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(out[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(out[2].kind, JointKind::FIXED);
  EXPECT_EQ(out[3].kind, JointKind::REVOLUTE);
  EXPECT_EQ(out[4].kind, JointKind::FIXED);
  // Without sizes nothing is spared.
  EXPECT_EQ(collapse_redundant_coaxial(joints).second, 4);
}

// The front and hind hips of one side of a quadruped turn about one line
// along the body, far apart on it: each keeps its motion. Two small pieces
// side by side on one shaft still count as one.
TEST(RedundantCoaxial, HingesFarApartOnOneLineKeepTheirMotion) {
  auto block = [](const std::string& name, double x0, double x1) {
    return test_support::part_from_points({Vec3(x0, 0.9, 0.0), Vec3(x1, 1.0, 0.1)}, name);
  };
  struct Case {
    const char* name;
    double second_x0;
    int collapsed;
  };
  const Case cases[] = {{"hind hip 0.7 m behind", -0.8, 0}, {"spans 1 mm apart", 0.101, 1}, {"spans overlap", 0.05, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body's volume of 8 puts the size bound at 0.24, far above the blocks' 0.001, so size
    // spares neither block and only the gap between their spans along X decides.
    const Parts parts = {cube("body", 8.0), block("front", 0.0, 0.1), block("hind", c.second_x0, c.second_x0 + 0.1)};
    const Joints joints = {hinge("body", "front", {0.0, 0.95, 0.05}, Vec3::UnitX()),
                           hinge("body", "hind", {c.second_x0, 0.95, 0.05}, Vec3::UnitX())};
    EXPECT_EQ(collapse_redundant_coaxial(joints, &parts).second, c.collapsed);
  }
}

TEST(SeriesCoaxial, OnlyTheSecondOfTwoHingesInARowGoes) {
  const Parts parts = {cube("A", 1.0), cube("B", 0.5), cube("C", 2.0), cube("D", 0.5), cube("tiny", 0.001)};
  struct Case {
    const char* name;
    Joints joints;
    std::vector<JointKind> kinds;
  };
  auto cont = hinge("A", "B");
  cont.kind = JointKind::CONTINUOUS;
  auto mimic = hinge("B", "C", {0, 0, 0.1});
  mimic.mimic = std::make_pair(std::string("B"), 1.0);
  auto slide = hinge("A", "B");
  slide.kind = JointKind::PRISMATIC;
  const auto R = JointKind::REVOLUTE;
  const auto F = JointKind::FIXED;
  // The largest part is C at 2.0, so a link counts as substantial from 0.06: B and D do, tiny does
  // not. In the three-hinge row D>C stays because the hinge it follows, B>D, has itself just been
  // demoted. Behind a slide, B>D has no hinge upstream and stays, and D>C then goes.
  const Case cases[] = {
      {"two in a row, big child", {hinge("A", "B"), hinge("B", "C", {0, 0, 0.1})}, {R, F}},
      {"three in a row", {hinge("A", "B"), hinge("B", "D", {0, 0, 0.1}), hinge("D", "C", {0, 0, 0.2})}, {R, F, R}},
      {"continuous upstream", {cont, hinge("B", "C", {0, 0, 0.1})}, {JointKind::CONTINUOUS, F}},
      {"mimic follower stays", {hinge("A", "B"), mimic}, {R, R}},
      {"hardware child stays", {hinge("A", "B"), hinge("B", "M3 bolt", {0, 0, 0.1})}, {R, R}},
      {"small link between", {hinge("A", "tiny"), hinge("tiny", "C", {0, 0, 0.1})}, {R, R}},
      {"off the line", {hinge("A", "B"), hinge("B", "C", {0.01, 0, 0.1})}, {R, R}},
      {"prismatic upstream, walk goes on", {slide, hinge("B", "D", {0, 0, 0.1}), hinge("D", "C", {0, 0, 0.2})},
       {JointKind::PRISMATIC, R, F}},
      {"siblings are not in series", {hinge("A", "B"), hinge("A", "D", {0, 0, 0.1})}, {R, R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [out, n] = collapse_series_coaxial(c.joints, &parts);
    int demoted = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].kind, c.kinds[i]) << i;
      if (out[i].kind == F) {
        ++demoted;
        EXPECT_EQ(out[i].source, "collapse:series-coaxial");
      }
    }
    EXPECT_EQ(n, demoted);
  }
  // Without sizes the small link no longer blocks.
  EXPECT_EQ(collapse_series_coaxial({hinge("A", "tiny"), hinge("tiny", "C", {0, 0, 0.1})}).second, 1);
}

TEST(CollapseNames, OneInstanceSuffixGoes) {
  // A suffix needs its separator, so Link2 stays whole, and Arm_1_2 loses just its last number.
  for (const auto& [name, stem] : std::vector<std::pair<std::string, std::string>>{
           {"Gripper_Connector_1", "Gripper_Connector"}, {"Arm-12", "Arm"}, {"Arm_1_2", "Arm_1"}, {"Link2", "Link2"}}) {
    EXPECT_EQ(detail::name_stem(name), stem);
  }
}

}  // namespace
}  // namespace vantorel::joints
