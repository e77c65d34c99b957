/*
 * Checks when bolted parts lose their joint. The helpers cyl, bored and geometric build bores,
 * box-shaped parts and a ready-made joint, so a test states just what differs. The tests first
 * count the bore lines two parts share, then pass joints over such parts to demote_multibolt_rigid
 * and look at the rewritten joint or at the list of demoted children. The tables vary one
 * condition at a time around a pair that would otherwise be demoted, so a wrong result points to
 * one rule.
 */
#include "vantorel/joints/multibolt.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

models::CylinderFeature cyl(const Vec3& origin, double radius, const Vec3& dir = Vec3::UnitZ()) {
  return {origin, dir, radius, 1e-4};
}

// A part whose box spans `size` metres from the origin, with the given bores.
models::AssemblyPart bored(const std::string& name, std::vector<models::CylinderFeature> cylinders,
                           double size = 0.1) {
  // The box diagonal is size times the square root of 3, about 0.173 m by default. A tenth of that
  // is 17 mm, so the 2 mm holes used below stay far under the structural bore limit and their
  // hinges can be demoted.
  std::vector<Vec3> corners = {Vec3::Zero(), Vec3::Constant(size)};
  auto p = test_support::part_from_points(corners, name);
  p.mesh.brep = models::BRepFeatures{std::move(cylinders), {}, {}};
  return p;
}

models::JointPrediction geometric(const std::string& parent, const std::string& child,
                                  JointKind kind = JointKind::REVOLUTE, std::optional<Vec3> axis = Vec3::UnitZ(),
                                  const std::string& source = "brep:coaxial-pair") {
  auto j = test_support::make_joint(parent, child, kind, 0.95);
  j.axis = axis;
  j.origin_xyz = Vec3(0.5, 0.5, 0);  // well away from every bore
  // Limits are filled in so that a demotion has something to clear.
  j.limits = std::make_pair(-1.0, 1.0);
  j.limits_source = "mesh";
  j.actuated = true;
  j.source = source;
  return j;
}

// Two holes of radius 2 mm, 10 mm apart, in each part.
const std::vector<models::CylinderFeature> kTwoHoles = {cyl({0.02, 0.02, 0}, 0.002), cyl({0.03, 0.02, 0}, 0.002)};

TEST(MultiboltLines, RadiiDirectionsAndPositionsDecideSharing) {
  struct Case {
    const char* name;
    std::vector<models::CylinderFeature> a, b;
    std::size_t lines;
  };
  // Radii are compared by their difference over the larger one: 4 against 5 mm differs by 20 % and
  // matches, 3 against 5 mm by 40 % and does not. With 2 mm radii the line tolerance is 3 mm, so
  // holes 10 mm apart stay two lines, while two faces that differ only along the axis merge into
  // one.
  const Case cases[] = {
      {"radii 4 and 5 mm match", {cyl({0, 0, 0}, 0.004)}, {cyl({0, 0, 0.01}, 0.005)}, 1},
      {"radii 3 and 5 mm do not", {cyl({0, 0, 0}, 0.003)}, {cyl({0, 0, 0.01}, 0.005)}, 0},
      {"opposite directions are parallel", {cyl({0, 0, 0}, 0.004)}, {cyl({0, 0, 0}, 0.004, -Vec3::UnitZ())}, 1},
      {"across is not parallel", {cyl({0, 0, 0}, 0.004)}, {cyl({0, 0, 0}, 0.004, Vec3::UnitX())}, 0},
      {"zero direction is ignored", {cyl({0, 0, 0}, 0.004, Vec3::Zero())}, {cyl({0, 0, 0}, 0.004)}, 0},
      {"holes 10 mm apart are two lines", kTwoHoles, kTwoHoles, 2},
      {"two faces of one bore are one line", {cyl({0, 0, 0}, 0.004), cyl({0, 0, 0.02}, 0.004)},
       {cyl({0, 0, 0}, 0.004)}, 1},
      {"a parallel hole elsewhere is not on the line", {cyl({0, 0, 0}, 0.004)}, {cyl({0.05, 0, 0}, 0.004)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::shared_axis_lines(bored("a", c.a), bored("b", c.b)).size(), c.lines);
  }
  // A part built from points alone carries no exact cylinders, so it shares no line even with a
  // part that has two holes.
  EXPECT_TRUE(detail::shared_axis_lines(test_support::part_from_points({Vec3::Zero()}, "mesh"), bored("b", kTwoHoles))
                  .empty());
}

TEST(MultiboltDemotion, TwoSharedLinesMakeAGeometricHingeRigid) {
  const Parts parts = {bored("plate", kTwoHoles), bored("bracket", kTwoHoles)};
  const auto j = geometric("plate", "bracket");
  auto [out, names] = demote_multibolt_rigid(parts, {j});
  // Starting from a copy of the input makes the comparison cover the untouched fields too: the
  // origin, limits_source and actuated must survive the demotion.
  auto want = j;
  want.kind = JointKind::FIXED;
  want.axis.reset();
  want.limits.reset();
  want.source = "brep:multibolt-rigid";
  want.confidence = 0.9;
  EXPECT_EQ(out[0], want);
  EXPECT_EQ(names, (std::vector<std::string>{"bracket"}));
  // The same joint given twice yields its pair once.
  EXPECT_EQ(bolted_pairs(parts, {j, j}), (NamePairs{name_pair("plate", "bracket")}));
  // One hole is never enough.
  const Parts one = {bored("plate", {kTwoHoles[0]}), bored("bracket", kTwoHoles)};
  // The bracket still has two holes, but the plate offers just one line to share, and the count is
  // of shared lines.
  EXPECT_TRUE(demote_multibolt_rigid(one, {j}).second.empty());
  EXPECT_TRUE(bolted_pairs(one, {j}).empty());
}

// A hinge plate and a lid with parallel mounting holes in different places
// share no bolt line and keep their hinge.
TEST(MultiboltDemotion, ParallelHolesOffTheLineDoNotBolt) {
  // The closest holes of the two parts are 40 mm apart, far beyond the 3 mm that a 2 mm radius
  // allows.
  const Parts parts = {bored("frame", kTwoHoles),
                       bored("lid", {cyl({0.07, 0.02, 0}, 0.002), cyl({0.08, 0.02, 0}, 0.002)})};
  EXPECT_TRUE(demote_multibolt_rigid(parts, {geometric("frame", "lid")}).second.empty());
}

TEST(MultiboltDemotion, EligibilityRules) {
  // All three parts have the same two holes, so any two of them are bolted and the outcome depends
  // on the joint's kind, source, names and axis alone.
  const Parts parts = {bored("plate", kTwoHoles), bored("bracket", kTwoHoles), bored("Servo body", kTwoHoles)};
  struct Case {
    const char* name;
    models::JointPrediction joint;
    NameSet exclude;
    bool demoted;
  };
  // The servo rule looks at the parent, so the same pair is demoted once the servo is the child. A
  // slide along Z runs parallel to both bore lines, which leaves none that cross it; a slide along
  // X is crossed by both. Without an axis no line can be ruled out, and both count.
  const Case cases[] = {
      {"whole symmetry", geometric("plate", "bracket", JointKind::REVOLUTE, Vec3::UnitZ(), "geometric:whole-symmetry"),
       {}, true},
      {"joint cylinder", geometric("plate", "bracket", JointKind::REVOLUTE, Vec3::UnitZ(), "brep:joint-cylinder"), {},
       false},
      {"native mate", geometric("plate", "bracket", JointKind::REVOLUTE, Vec3::UnitZ(), "step:ap242-revolute"), {},
       false},
      {"continuous", geometric("plate", "bracket", JointKind::CONTINUOUS), {}, false},
      {"servo parent", geometric("Servo body", "bracket"), {}, false},
      {"servo child", geometric("bracket", "Servo body"), {}, true},
      {"excluded", geometric("plate", "bracket"), {"bracket"}, false},
      {"empty exclude", geometric("plate", "bracket"), {}, true},
      {"missing part", geometric("plate", "ghost"), {}, false},
      {"slide along the bolts", geometric("plate", "bracket", JointKind::PRISMATIC, Vec3::UnitZ(),
                                          "brep:prismatic-walls"), {}, false},
      {"slide across the bolts", geometric("plate", "bracket", JointKind::PRISMATIC, Vec3::UnitX(),
                                           "brep:prismatic-walls"), {}, true},
      {"slide without axis", geometric("plate", "bracket", JointKind::PRISMATIC, std::nullopt,
                                       "brep:prismatic-walls"), {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [out, names] = demote_multibolt_rigid(parts, {c.joint}, {JointKind::REVOLUTE, JointKind::PRISMATIC},
                                                     c.exclude);
    EXPECT_EQ(names.size(), c.demoted ? 1u : 0u);
  }
}

TEST(MultiboltDemotion, AHingeInAStructuralBoreStays) {
  // Bores of radius 20 mm, one on the hinge's own axis line, one 100 mm away.
  const std::vector<models::CylinderFeature> bores = {cyl({0, 0, 0}, 0.02), cyl({0.1, 0, 0}, 0.02)};
  // The two shared lines would be enough to bolt the parts, so keeping the hinge rests on the
  // structural bore rule.
  auto j = geometric("a", "b");
  // The origin lies on the axis line of the first bore; its height of 0.3 m along that line does
  // not matter.
  j.origin_xyz = Vec3(0, 0, 0.3);
  // Dividing by the square root of 3 gives box diagonals of 0.15 and 0.25 m. The limits are then
  // 15 and 25 mm: the 20 mm bore is structural in the smaller part and the hinge stays, but not in
  // the larger one, where it is demoted.
  for (const double size : {0.15 / std::sqrt(3.0), 0.25 / std::sqrt(3.0)}) {
    SCOPED_TRACE(size);
    const Parts parts = {bored("a", bores, size), bored("b", bores, size)};
    EXPECT_EQ(demote_multibolt_rigid(parts, {j}).second.size(), size < 0.1 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vantorel::joints
