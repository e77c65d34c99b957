// Gravity-holding dynamics: the load about or along each axis, what is
// written for it, the frames composed down the tree, and odd inputs.

#include "vantorel/joint_dynamics/gravity_holding.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace vantorel::joint_dynamics {
namespace {

using engine::JointType;
using engine::RobotBuilder;
using Vec3 = Eigen::Vector3d;
using Joint = RobotBuilder::Joint;

// Written as a literal rather than taken from STANDARD_GRAVITY, so a change to that constant makes
// the expectations fail instead of moving along with it.
constexpr double kG = 9.80665;

// A massless base and one moving link of `kg` whose centre of mass sits at
// `com` in its own frame; the joint is at (0, 0, 1) with `axis`.
RobotBuilder one_joint(JointType type, const Vec3& axis, double kg, const Vec3& com) {
  RobotBuilder rb("r");
  rb.link("base").root();
  auto link = rb.link("arm", "base");
  link.mass(kg, {.origin_xyz = com});
  const Vec3 xyz(0, 0, 1);
  // Any type other than PRISMATIC and CONTINUOUS ends in the revolute branch, so passing FIXED
  // here would still build a revolute joint. The limits name only the two bounds; the effort comes
  // from the builder.
  if (type == JointType::PRISMATIC) {
    link.prismatic({.axis = axis, .limits = {-0.5, 0.5}, .xyz = xyz, .name = "j"});
  } else if (type == JointType::CONTINUOUS) {
    link.continuous({.axis = axis, .xyz = xyz, .name = "j"});
  } else {
    link.revolute({.axis = axis, .limits = {-1.0, 1.0}, .xyz = xyz, .name = "j"});
  }
  link.commit();
  return rb;
}

// The reference points into the builder's own joint list, and the pass changes joints in place. A
// test that compares before and after must therefore copy the joint first. With no joints, at(0)
// throws.
const Joint& only_joint(const RobotBuilder& rb) { return rb.robot().joints.at(0); }

TEST(GravityHolding, LoadsAboutAndAlongAxes) {
  struct Case {
    const char* name;
    JointType type;
    Vec3 axis;
    double kg;
    Vec3 com;
    double load;
  };
  // A revolute load is mass times the centre of mass's distance from the axis times the gravity
  // across the axis: 2 * 0.5 * 9.80665 = 9.80665. Hanging below the axis gives the same figure as
  // lying beside it, because the load is the peak over a turn and not the torque at zero position.
  // A slider takes gravity along its unit axis, so the sloping one bears 10 * 9.80665 * 0.8 =
  // 78.4532. Axes of length 2 and 3 check that the axis is normalised.
  const Case cases[] = {
      {"2 kg beside a horizontal axis", JointType::REVOLUTE, {1, 0, 0}, 2.0, {0, 0.5, 0}, 9.80665},
      {"2 kg hanging below it", JointType::REVOLUTE, {1, 0, 0}, 2.0, {0, 0, -0.5}, 9.80665},
      {"axis flipped and scaled", JointType::REVOLUTE, {-3, 0, 0}, 2.0, {0, 0.5, 0}, 9.80665},
      {"vertical axis", JointType::REVOLUTE, {0, 0, 1}, 2.0, {0, 0.5, 0}, 0.0},
      {"centre of mass on the axis", JointType::REVOLUTE, {1, 0, 0}, 2.0, {0.7, 0, 0}, 0.0},
      {"vertical slider", JointType::PRISMATIC, {0, 0, 1}, 10.0, {0, 0, 0}, 98.0665},
      {"sloping slider", JointType::PRISMATIC, {0, 0.6, 0.8}, 10.0, {0, 0, 0}, 78.4532},
      {"slider pointing down", JointType::PRISMATIC, {0, 0, -2}, 10.0, {0, 0, 0}, 98.0665},
      {"horizontal slider", JointType::PRISMATIC, {1, 0, 0}, 10.0, {0, 0, 0}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RobotBuilder rb = one_joint(c.type, c.axis, c.kg, c.com);
    // The return value counts loads above 0, yet a joint with a load of 0 is still given dynamics,
    // which is why the next checks ask for them in every case.
    EXPECT_EQ(apply_gravity_holding_dynamics(rb), c.load > 0.0 ? 1 : 0);
    const Joint& j = only_joint(rb);
    ASSERT_TRUE(j.dynamics);
    EXPECT_NEAR(j.dynamics->friction, FRICTION_SHARE * c.load, 1e-9);
    EXPECT_NEAR(j.dynamics->damping, 0.1 * c.load, 1e-9);
    ASSERT_TRUE(j.limits);
    // The builder's effort of 10 is raised only when the load needs more.
    EXPECT_NEAR(j.limits->effort, std::max(10.0, 3.0 * c.load), 1e-9);
  }
  // One loaded case again with tighter comparison and literal results: effort 3 * 9.80665 =
  // 29.41995. The lower bound of -1 must survive, since raising the effort copies the existing
  // limits rather than creating new ones.
  RobotBuilder rb = one_joint(JointType::REVOLUTE, {1, 0, 0}, 2.0, {0, 0.5, 0});
  apply_gravity_holding_dynamics(rb);
  EXPECT_DOUBLE_EQ(only_joint(rb).dynamics->friction, FRICTION_SHARE * 9.80665);
  EXPECT_DOUBLE_EQ(only_joint(rb).dynamics->damping, 0.980665);
  EXPECT_DOUBLE_EQ(only_joint(rb).limits->effort, 29.41995);
  EXPECT_EQ(only_joint(rb).limits->lower, -1.0);
}

TEST(GravityHolding, LeavesContinuousFixedAndAxislessJointsAlone) {
  RobotBuilder wheel = one_joint(JointType::CONTINUOUS, {1, 0, 0}, 5.0, {0, 0.3, 0});
  // A copy, not a reference: the pass edits the joint in place, and a reference would compare the
  // joint with itself.
  const Joint before = only_joint(wheel);
  EXPECT_EQ(apply_gravity_holding_dynamics(wheel), 0);
  EXPECT_EQ(only_joint(wheel), before);

  // A missing axis is read as the zero vector, and 1e-10 is under kMinAxisLength (1e-09), so both
  // leave the joint without a load and the pass skips it entirely, limits included.
  for (const std::optional<Vec3>& axis : {std::optional<Vec3>{}, std::optional<Vec3>{Vec3(1e-10, 0, 0)}}) {
    RobotBuilder rb = one_joint(JointType::REVOLUTE, {1, 0, 0}, 2.0, {0, 0.5, 0});
    // The axis is replaced on the finished model, so the pass sees exactly this value whatever the
    // builder does with an axis.
    rb.robot().joints[0].axis = axis;
    const Joint unchanged = only_joint(rb);
    EXPECT_EQ(apply_gravity_holding_dynamics(rb), 0);
    EXPECT_EQ(only_joint(rb), unchanged);
  }

  // With no joints the load list is empty and the pass returns 0 before it builds any tables.
  RobotBuilder empty("e");
  empty.link("base").root();
  EXPECT_EQ(apply_gravity_holding_dynamics(empty), 0);
  EXPECT_TRUE(empty.robot().joints.empty());
}

TEST(GravityHolding, CarriesTheWholeSubtreeThroughFixedJoints) {
  // shoulder (about x at the origin) carries: arm 1 kg at y = 0.2, a fixed
  // tool 3 kg at y = 1.0 below it, and a massless sensor. Centre of mass at
  // y = (0.2 + 3.0) / 4 = 0.8; load 4 * 0.8 * g.
  RobotBuilder rb("tree");
  rb.link("base").root();
  rb.link("arm", "base").mass(1.0, {.origin_xyz = {0, 0.2, 0}}).revolute({.axis = {1, 0, 0}, .limits = {-1, 1}, .name = "shoulder"}).commit();
  rb.link("tool", "arm").mass(3.0).fixed({.xyz = {0, 1.0, 0}, .name = "mount"}).commit();
  // The sensor sits far out but has no mass, so it adds nothing to the sum or the moment. If bare
  // link positions were averaged in, the 0.8 m would shift.
  rb.link("sensor", "tool").fixed({.xyz = {0, 5.0, 0}, .name = "s"}).commit();
  // Only the shoulder counts. The fixed joints pass their weight up to it but get no load, and so
  // no dynamics, themselves.
  EXPECT_EQ(apply_gravity_holding_dynamics(rb), 1);
  EXPECT_NEAR(rb.robot().joints[0].dynamics->friction, FRICTION_SHARE * 4 * 0.8 * kG, 1e-9);
  EXPECT_FALSE(rb.robot().joints[1].dynamics);
}

TEST(GravityHolding, RollPitchYawTurnsAxesAndComposesDownTheTree) {
  // A joint frame turned a quarter about x turns its axis (0, 1, 0) upright:
  // no torque. Two eighth-turns up the tree do the same.
  RobotBuilder direct = one_joint(JointType::REVOLUTE, {0, 1, 0}, 2.0, {0.5, 0, 0});
  // Writing through origin relies on one_joint always giving the joint an xyz, so that an origin
  // is there.
  direct.robot().joints[0].origin->rpy = Vec3(std::numbers::pi / 2, 0, 0);
  apply_gravity_holding_dynamics(direct);
  // The cosine of pi / 2 is not exactly 0 in floating point, so a tiny load can remain and the
  // check needs a tolerance.
  EXPECT_NEAR(only_joint(direct).dynamics->friction, 0.0, 1e-12);

  RobotBuilder chained("c");
  chained.link("base").root();
  const Vec3 eighth(std::numbers::pi / 4, 0, 0);
  chained.link("a", "base").fixed({.rpy = eighth, .name = "f"}).commit();
  chained.link("b", "a").mass(2.0, {.origin_xyz = {0.5, 0, 0}}).revolute({.axis = {0, 1, 0}, .limits = {-1, 1}, .rpy = eighth, .name = "j"}).commit();
  apply_gravity_holding_dynamics(chained);
  // Index 1 is the revolute joint, as the fixed one was added first. Its result is 0 only if the
  // parent's rotation is multiplied into the child's; a single eighth-turn would leave the axis at
  // 45 degrees and a clear load.
  EXPECT_NEAR(chained.robot().joints[1].dynamics->friction, 0.0, 1e-12);
  // Without the turns the same joint holds 2 kg at 0.5 m.
  RobotBuilder plain = one_joint(JointType::REVOLUTE, {0, 1, 0}, 2.0, {0.5, 0, 0});
  apply_gravity_holding_dynamics(plain);
  EXPECT_NEAR(only_joint(plain).dynamics->friction, FRICTION_SHARE * 2.0 * 0.5 * kG, 1e-9);
}

TEST(GravityHolding, RpyMatrixIsFixedAxesRollFirst) {
  // Three different non-zero angles, so a swapped order or a wrong sign in any of them changes the
  // matrix.
  const Vec3 rpy(0.3, -1.1, 2.4);
  const Eigen::Matrix3d expected = (Eigen::AngleAxisd(rpy.z(), Vec3::UnitZ()) *
                                    Eigen::AngleAxisd(rpy.y(), Vec3::UnitY()) *
                                    Eigen::AngleAxisd(rpy.x(), Vec3::UnitX())).toRotationMatrix();
  EXPECT_TRUE(rpy_to_matrix(rpy).isApprox(expected, 1e-14));
}

TEST(GravityHolding, CreatedAndRaisedLimitsAreUsable) {
  struct Case {
    const char* name;
    JointType type;
    Vec3 axis;
    std::optional<engine::JointLimits> limits;
    engine::JointLimits expected;
  };
  const double pi = std::numbers::pi;
  // EFFORT_MARGIN times the load of 2 kg at 0.5 m: 3 * 9.80665 = 29.41995. Unloaded rows need 0
  // instead, which leaves a missing or zero effort at 0 and brings in the fallback of 10. The row
  // with an open lower bound checks that a bound absent from existing limits is not filled in;
  // bounds are created only where the joint had no limits at all.
  const double need = 3.0 * 2.0 * 0.5 * kG;
  const Case cases[] = {
      {"none, loaded", JointType::REVOLUTE, {1, 0, 0}, std::nullopt, {-pi, pi, need, 1.0}},
      {"none, unloaded", JointType::REVOLUTE, {0, 0, 1}, std::nullopt, {-pi, pi, 10.0, 1.0}},
      {"none, slider", JointType::PRISMATIC, {1, 0, 0}, std::nullopt, {-1.0, 1.0, 10.0, 1.0}},
      {"zero effort, unloaded", JointType::REVOLUTE, {0, 0, 1}, engine::JointLimits{-1, 1, 0.0, 2.0}, {-1, 1, 10.0, 2.0}},
      {"zero effort, loaded", JointType::REVOLUTE, {1, 0, 0}, engine::JointLimits{-1, 1, 0.0, 2.0}, {-1, 1, need, 2.0}},
      {"ample effort kept", JointType::REVOLUTE, {1, 0, 0}, engine::JointLimits{-1, 1, 500.0, 2.0}, {-1, 1, 500.0, 2.0}},
      {"open bounds kept", JointType::REVOLUTE, {1, 0, 0}, engine::JointLimits{std::nullopt, 2.0, 1.0, 2.0}, {std::nullopt, 2.0, need, 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RobotBuilder rb = one_joint(c.type, c.axis, 2.0, c.type == JointType::PRISMATIC ? Vec3::Zero() : Vec3(0, 0.5, 0));
    // Replaces the limits one_joint set, since the rows with none need a joint that truly has no
    // limits.
    rb.robot().joints[0].limits = c.limits;
    apply_gravity_holding_dynamics(rb);
    const auto& got = *only_joint(rb).limits;
    EXPECT_EQ(got.lower, c.expected.lower);
    EXPECT_EQ(got.upper, c.expected.upper);
    EXPECT_NEAR(got.effort, c.expected.effort, 1e-9);
    EXPECT_EQ(got.velocity, c.expected.velocity);
  }
}

TEST(GravityHolding, UsesTheAssemblysUpAxis) {
  // A Y-up assembly: the slider along y carries its full weight, the one
  // along z none.
  RobotBuilder along_y = one_joint(JointType::PRISMATIC, {0, 1, 0}, 10.0, Vec3::Zero());
  // The up vector has length 2 on purpose: it is normalised first, so the load stays 98.0665 and
  // does not double.
  EXPECT_EQ(apply_gravity_holding_dynamics(along_y, Vec3(0, 2, 0)), 1);
  EXPECT_NEAR(only_joint(along_y).dynamics->friction, FRICTION_SHARE * 10 * kG, 1e-9);
  RobotBuilder along_z = one_joint(JointType::PRISMATIC, {0, 0, 1}, 10.0, Vec3::Zero());
  EXPECT_EQ(apply_gravity_holding_dynamics(along_z, Vec3::UnitY()), 0);
  // The zero vector has no direction, and the NaN one has a NaN length, which does not equal 0 and
  // is caught only by the finiteness test.
  for (const Vec3& bad : {Vec3(0, 0, 0), Vec3(std::nan(""), 0, 1)}) {
    EXPECT_THROW(apply_gravity_holding_dynamics(along_z, bad), std::invalid_argument);
  }
}

TEST(GravityHolding, EndsOnJointsThatFormACycle) {
  RobotBuilder rb = one_joint(JointType::REVOLUTE, {1, 0, 0}, 2.0, {0, 0.5, 0});
  // Taken by value because it is altered and then pushed into the same list, where growth may move
  // the elements.
  Joint back = only_joint(rb);
  back.name = "back";
  back.parent = "arm";
  back.child = "base";
  rb.robot().joints.push_back(back);
  // Neither link is a root, so no sums are prepared and each joint's weight comes from walking its
  // subtree, which visits a name once. Both walks find the arm's 2 kg. Base is placed at the
  // origin to cut the cycle, the arm 1 m above it, and the mass lies off both axes, so both joints
  // are loaded.
  EXPECT_EQ(apply_gravity_holding_dynamics(rb), 2);
  EXPECT_EQ(rb.robot().joints.size(), 2u);
}

}  // namespace
}  // namespace vantorel::joint_dynamics
