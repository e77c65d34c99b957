/*
 * Checks the joint comparison on small hand-built readings and the SDF and MJCF readers on minimal
 * models. The comparison tests start from a two-joint arm or a ball chain and look for a fragment
 * of the problem text, or for no text at all. The reader test feeds an SDF string and a filled
 * table, then checks base, kinds and axes directly.
 */
#include "vantorel/validate/roundtrip_joints.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "vantorel/xml/element_tree.h"

namespace vantorel::validate {
namespace {

using Eigen::Vector3d;

// The kind follows from the limits, as in the readers: passing nullopt makes a continuous joint.
// The axis is normalised because the comparison takes dot products as cosines.
JointRecord hinge(const std::string& parent, const std::string& child, Vector3d axis = Vector3d::UnitY(),
                  std::optional<std::pair<double, double>> limits = std::pair{-1.0, 1.0}) {
  return JointRecord{.name = "j_" + child, .parent = parent, .child = child, .kind = limits ? "revolute" : "continuous",
                     .axis = axis.normalized(), .limits = limits};
}

// A welded arm with one limited hinge about Y and one unlimited hinge about Z, so that one reading
// covers both hinge kinds. It serves as the reference and, once changed, as the other side.
KinematicReading arm() {
  return KinematicReading{.joints = {hinge("base", "upper"), hinge("upper", "fore", Vector3d::UnitZ(), std::nullopt)},
                          .base = "fixed",
                          .links = {"base", "upper", "fore"}};
}

// One string lets a case search the whole report at once, and a failure prints it in full.
std::string all(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(RoundTripJoints, EveryJointIsHeldAgainstTheUrdf) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each edits the copy
    // it is handed.
    void (*change)(KinematicReading&);
    std::string expected;  // a part of the problem text; empty: none
  };
  const std::vector<Case> cases = {
      {"identical", [](KinematicReading&) {}, ""},
      {"axis half a degree off", [](KinematicReading& k) {
         // Tilts the Y axis towards X by 0.5°, inside the 1° tolerance.
         k.joints[0].axis = Vector3d(std::sin(0.5 * std::numbers::pi / 180.0), std::cos(0.5 * std::numbers::pi / 180.0), 0);
       }, ""},
      {"axis two degrees off", [](KinematicReading& k) {
         // At 2° the dot product is about 0.99939, below the cosine of 1° (about 0.99985), so the
         // angle is reported.
         k.joints[0].axis = Vector3d(std::sin(2 * std::numbers::pi / 180.0), std::cos(2 * std::numbers::pi / 180.0), 0);
       }, "joint into 'upper': axis 2.00° off"},
      {"axis reversed", [](KinematicReading& k) { k.joints[0].axis = -*k.joints[0].axis; }, "axis 180.00° off"},
      {"another parent", [](KinematicReading& k) { k.joints[1].parent = "base"; }, "hangs from 'base', not 'upper'"},
      {"another kind", [](KinematicReading& k) { k.joints[0].kind = "prismatic"; }, "is prismatic, not revolute"},
      {"limits moved", [](KinematicReading& k) { k.joints[0].limits = std::pair{-1.0, 1.1}; }, "limits (-1.0, 1.1)"},
      {"limits lost", [](KinematicReading& k) { k.joints[0].limits.reset(); }, "lost its limits"},
      {"joint missing", [](KinematicReading& k) { k.joints.pop_back(); }, "joint into 'fore' is missing"},
      {"free base", [](KinematicReading& k) { k.base = "free"; }, "base free where the URDF's is fixed"},
      {"a loop joint besides", [](KinematicReading& k) {
         // A second joint into "fore", with another parent and kind; "_loop" in its name keeps it
         // out of the comparison.
         k.joints.push_back(JointRecord{.name = "j_fore_loop", .parent = "base", .child = "fore", .kind = "ball"});
       }, ""},
  };
  for (const Case& c : cases) {
    // A fresh arm for each case, so one change cannot leak into the next.
    KinematicReading other = arm();
    c.change(other);
    const std::string problems = all(compare_kinematics(arm(), other));
    // An empty expectation needs its own branch: searching for an empty string succeeds in any
    // text, so the other branch would pass whatever was reported.
    if (c.expected.empty()) {
      EXPECT_EQ(problems, "") << c.name;
    } else {
      EXPECT_NE(problems.find(c.expected), std::string::npos) << c.name << ":\n" << problems;
    }
  }
}

// The URDF spells a ball as a chain through links of its own; SDF joins the
// two ends natively, which is the same joint.
TEST(RoundTripJoints, ANativeBallMatchesTheUrdfsChain) {
  // The first two joints lead into links the SDF reading lacks and are skipped. The third hangs
  // from "cup__ball_y", also absent there, so the native ball from "base" is accepted in its
  // place.
  KinematicReading urdf{.joints = {hinge("base", "cup__ball_x"), hinge("cup__ball_x", "cup__ball_y"),
                                   hinge("cup__ball_y", "cup")},
                        .base = "free",
                        .links = {"base", "cup__ball_x", "cup__ball_y", "cup"}};
  KinematicReading sdf{.joints = {JointRecord{.name = "j_cup", .parent = "base", .child = "cup", .kind = "ball"}},
                       .base = "free",
                       .links = {"base", "cup"}};
  EXPECT_EQ(all(compare_kinematics(urdf, sdf)), "");
}

TEST(RoundTripJoints, ReadersFindAxesLimitsAndTheBase) {
  // SDF: a weld to the world, a hinge written as SDF writes a continuous one.
  const xml::Element sdf = xml::parse(R"(<sdf version="1.9"><model name="m"><link name="base"/><link name="arm"/>
    <joint name="j_base" type="fixed"><parent>world</parent><child>base</child></joint>
    <joint name="j_arm" type="revolute"><parent>base</parent><child>arm</child>
    <axis><xyz expressed_in="__model__">0 0 2</xyz><limit><lower>-1e16</lower><upper>1e16</upper></limit></axis>
    </joint></model></sdf>)");
  // The axis of length 2 must come back as a unit vector, and bounds of 1e16 lie beyond the 1e15
  // mark, so the revolute joint must read as continuous.
  const KinematicReading s = read_sdf_kinematics(sdf);
  EXPECT_EQ(s.base, "fixed");
  // The weld to the world sets the base and adds no joint, leaving only the hinge. ASSERT stops
  // the test here, before the indexing below could run past the end.
  ASSERT_EQ(s.joints.size(), 1u);
  EXPECT_EQ(s.joints[0].kind, "continuous");
  EXPECT_TRUE(s.joints[0].axis->isApprox(Vector3d::UnitZ()));
  EXPECT_FALSE(s.joints[0].limits);

  // MJCF: a free joint on a body of the world frees the base; a body
  // turned at rest turns its joint's axis.
  ModelTables tables;
  // Parents are indices into this same list, with the world at 0. The arm's quaternion, w first,
  // is a quarter turn about X, which carries its joint axis from Y to Z.
  tables.bodies = {BodyRow{.name = "world", .parent = 0},
                   BodyRow{.name = "base", .parent = 0},
                   BodyRow{.name = "arm", .parent = 1, .home_quat = Eigen::Vector4d(std::sqrt(0.5), std::sqrt(0.5), 0, 0)},
                   BodyRow{.name = "tip", .parent = 2}};
  tables.joints = {JointRow{.name = "j_base", .type = "free", .body = 1},
                   JointRow{.name = "j_arm", .type = "hinge", .body = 2, .axis = Vector3d::UnitY(), .limited = true,
                            .range = {-1.0, 1.0}}};
  const KinematicReading m = read_mjcf_kinematics(tables);
  EXPECT_EQ(m.base, "free");
  // The free joint gives no record. The hinge gives one, and "tip", which has no joint row, gives
  // a fixed one.
  ASSERT_EQ(m.joints.size(), 2u);
  EXPECT_EQ(m.joints[0].kind, "revolute");
  EXPECT_TRUE(m.joints[0].axis->isApprox(Vector3d::UnitZ(), 1e-9)) << m.joints[0].axis->transpose();
  EXPECT_EQ(m.joints[1].kind, "fixed");
  EXPECT_EQ(m.joints[1].parent, "arm");
  // Without its free joint the base body still hangs on the world, which now counts as a weld.
  tables.joints.erase(tables.joints.begin());
  EXPECT_EQ(read_mjcf_kinematics(tables).base, "fixed");
}

}  // namespace
}  // namespace vantorel::validate
