/*
 * Runs detect_gear_mimics on small synthetic assemblies whose parts carry hand-made B-Rep
 * cylinders. The first test varies the geometry of a single pair and compares the multiplier,
 * while the second keeps the geometry simple and varies joint order, kind, source and part names.
 * Both go through the public function, so the mesh rules and the joint filters are exercised
 * together.
 */
#include "vantorel/joints/gears.h"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

// If the bore were measured instead, a 2:1 pair 0.03 apart along X would not couple: the offset
// would lie along the bore axis and exceed the bore radius of 0.005.
models::AssemblyPart gear(const std::string& name, double radius, const Vec3& origin, const Vec3& dir = Vec3::UnitZ()) {
  auto p = test_support::part_from_points({origin}, name);
  models::BRepFeatures f;
  // A small bore listed first: the dominant face is the larger one.
  f.cylinders.push_back({origin, Vec3::UnitX(), radius / 4, 1e-6});
  f.cylinders.push_back({origin, dir, radius, 1e-3});
  p.mesh.brep = f;
  return p;
}

// Axis and origin are the same for every hinge because the detection takes its geometry from the
// child parts, not from the joints.
models::JointPrediction hinge(const std::string& child, JointKind kind = JointKind::REVOLUTE,
                              const std::string& source = "brep:coaxial") {
  return test_support::joint_between("base", child, kind, Vec3::UnitZ(), Vec3::Zero(), source);
}

TEST(GearMimics, MeshTestsAndRatios) {
  struct Case {
    const char* name;
    double r1, r2;
    Vec3 follower_origin;
    Vec3 follower_dir;
    std::optional<double> multiplier;
  };
  // The radii sum to 0.03 and the tolerance is 12% of that, so the last accepted centre distance
  // is 0.0336.
  const double x_edge = 0.03 + 0.12 * 0.03;
  // The leader sits at the origin about Z in every row. In the row where both tests hold, the
  // distance 1.0 is 0.05 away from the sum 1.05 and from the difference 0.95, within tolerances of
  // 0.126 and 0.12, so the negative external ratio is expected. The zero-radius row matches the
  // external distance exactly, so only the check on the radius rejects it.
  const Case cases[] = {
      {"external 2:1", 0.02, 0.01, {0.03, 0, 0}, Vec3::UnitZ(), -2.0},
      {"external at the distance bound", 0.02, 0.01, {x_edge, 0, 0}, Vec3::UnitZ(), -2.0},
      {"external beyond the distance bound", 0.02, 0.01, {x_edge + 1e-4, 0, 0}, Vec3::UnitZ(), std::nullopt},
      {"antiparallel", 0.02, 0.01, {0.03, 0, 0}, -Vec3::UnitZ(), -2.0},
      {"5 degrees", 0.02, 0.01, {0.03, 0, 0}, test_support::tilted_from_z(5), -2.0},
      {"7 degrees", 0.02, 0.01, {0.03, 0, 0}, test_support::tilted_from_z(7), std::nullopt},
      {"axial separation of the larger radius", 0.02, 0.01, {0.03, 0, 0.02}, Vec3::UnitZ(), -2.0},
      {"axial separation beyond it", 0.02, 0.01, {0.03, 0, 0.0201}, Vec3::UnitZ(), std::nullopt},
      {"internal ring and pinion", 0.05, 0.02, {0.03, 0, 0}, Vec3::UnitZ(), 2.5},
      {"both tests hold: external wins", 1.0, 0.05, {1.0, 0, 0}, Vec3::UnitZ(), -20.0},
      {"coaxial equal radii", 0.01, 0.01, {0, 0, 0.005}, Vec3::UnitZ(), std::nullopt},
      {"coaxial near-equal radii", 0.010, 0.0095, {0, 0, 0.01}, Vec3::UnitZ(), 0.010 / 0.0095},
      {"zero follower radius", 0.01, 0.0, {0.01, 0, 0}, Vec3::UnitZ(), std::nullopt},
      {"far apart", 0.02, 0.01, {0.2, 0, 0}, Vec3::UnitZ(), std::nullopt},
      // Pulleys are judged like gears: a belt span is no mesh, and equal
      // pulleys that touch counter-rotate.
      {"equal belt pulleys a span apart", 0.02, 0.02, {0.15, 0, 0}, Vec3::UnitZ(), std::nullopt},
      {"equal pulleys touching", 0.02, 0.02, {0.04, 0, 0}, Vec3::UnitZ(), -1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Parts parts = {gear("a", c.r1, Vec3::Zero()), gear("b", c.r2, c.follower_origin, c.follower_dir)};
    // One joint of each rotary kind, so every matching row also shows that the two kinds couple
    // with each other.
    const Joints joints = {hinge("a"), hinge("b", JointKind::CONTINUOUS)};
    auto [out, n] = detect_gear_mimics(parts, joints);
    EXPECT_EQ(out[0], joints[0]);
    if (!c.multiplier) {
      EXPECT_EQ(n, 0);
      // A rejected pair must leave the whole list as it was, source included.
      EXPECT_EQ(out, joints);
      continue;
    }
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(out[1].mimic);
    EXPECT_EQ(out[1].mimic->first, "a");
    EXPECT_NEAR(out[1].mimic->second, *c.multiplier, 1e-12);
    EXPECT_EQ(out[1].source, "gear:mimic");
    // Puts the two rewritten fields back, so the comparison proves that nothing else in the
    // follower changed.
    auto rest = out[1];
    rest.mimic = std::nullopt;
    rest.source = joints[1].source;
    EXPECT_EQ(rest, joints[1]);
  }
}

TEST(GearMimics, PairsAreDisjointAndFollowJointOrder) {
  // Three equal gears in a row: only the second follows the first.
  const Parts row = {gear("A", 0.01, Vec3::Zero()), gear("B", 0.01, {0.02, 0, 0}), gear("C", 0.01, {0.04, 0, 0})};
  // B and C touch as well, but B is already taken as a follower and cannot lead. A and C are 0.04
  // apart, twice the sum of their radii.
  auto [out, n] = detect_gear_mimics(row, {hinge("A"), hinge("B"), hinge("C")});
  EXPECT_EQ(n, 1);
  EXPECT_FALSE(out[0].mimic);
  ASSERT_TRUE(out[1].mimic);
  EXPECT_EQ(out[1].mimic->first, "A");
  EXPECT_FALSE(out[2].mimic);

  // A joint already mimicking, a prismatic joint and a declared mate never
  // follow; the later part of two with one name is the one measured.
  auto mimicking = hinge("B");
  mimicking.mimic = std::make_pair("X", 1.0);
  // These two gears mesh exactly at 0.02, so a count of zero below comes from the joint filters
  // and not from the geometry.
  const Parts pair = {gear("A", 0.01, Vec3::Zero()), gear("B", 0.01, {0.02, 0, 0})};
  for (const auto& follower : {mimicking, hinge("B", JointKind::PRISMATIC), hinge("B", JointKind::FIXED),
                               hinge("B", JointKind::REVOLUTE, "step:ap242-revolute_pair"),
                               hinge("B", JointKind::REVOLUTE, "human:review")}) {
    auto [o, count] = detect_gear_mimics(pair, {hinge("A"), follower});
    EXPECT_EQ(count, 0) << follower.source;
  }
  Parts renamed = pair;
  // The first B would still mesh with A; the count drops to zero only because the second one, 0.5
  // away, is measured.
  renamed.push_back(gear("B", 0.01, {0.5, 0, 0}));
  EXPECT_EQ(detect_gear_mimics(renamed, {hinge("A"), hinge("B")}).second, 0);

  // Mesh-only parts are never coupled.
  const Parts meshes = {test_support::part_from_points({Vec3::Zero()}, "A"),
                        test_support::part_from_points({Vec3::Zero()}, "B")};
  EXPECT_EQ(detect_gear_mimics(meshes, {hinge("A"), hinge("B")}).second, 0);
  EXPECT_EQ(detect_gear_mimics(meshes, {}).second, 0);
}

}  // namespace
}  // namespace vantorel::joints
