/*
 * Checks the basis helper by itself, then runs each chain builder on a robot that holds a lone
 * "base" link and compares link order, joint names, parents, axes, limits and origins. The
 * fixture's geometry callback stands in for a real part: it counts its calls and sets a mass of 5,
 * which tells the child link from the nearly massless intermediate ones.
 */
#include "vantorel/assemble/chains.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <numbers>

#include "vantorel/assemble/fixtures_test.h"

namespace vantorel::assemble {
namespace {

using models::JointKind;
using testing::joint;
using testing::joint_into;
using testing::link_named;

TEST(OrthonormalBasis, Table) {
  struct Case {
    std::optional<Vec3> axis;
    Vec3 u, v, n;
  };
  // The X axis row takes the other seed: u = Y x X = (0, 0, -1) and v = X x u = (0, 1, 0). The
  // last row shows that a zero axis yields zeros and not NaN.
  const Case cases[] = {
      {std::nullopt, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  {Vec3(0, 0, 2), {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
      {Vec3(1, 0, 0), {0, 0, -1}, {0, 1, 0}, {1, 0, 0}}, {Vec3(0, 1, 0), {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {Vec3(0, 0, 0), {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // An absent axis is shown as (-1, -1, -1) in failure messages.
    SCOPED_TRACE(c.axis ? Vec3(*c.axis).transpose() : Vec3(Vec3::Constant(-1)).transpose());
    const auto [u, v, n] = orthonormal_basis(c.axis);
    // The difference is tested against an absolute tolerance because Eigen's isApprox is relative
    // and of little use when the expected vector is zero.
    EXPECT_TRUE((u - c.u).isZero(1e-12)) << u.transpose();
    EXPECT_TRUE((v - c.v).isZero(1e-12)) << v.transpose();
    EXPECT_TRUE((n - c.n).isZero(1e-12)) << n.transpose();
  }
  // |n.x| exactly 0.9 takes the Y seed; any axis gives a right-handed frame.
  const Vec3 at_boundary(0.9, std::sqrt(1 - 0.81), 0.0);
  const auto [u, v, n] = orthonormal_basis(at_boundary);
  EXPECT_NEAR(u.dot(Vec3::UnitY()), 0.0, 1e-12);
  // The triple product is 1 for a right-handed frame of unit vectors; a left-handed one would give
  // -1.
  EXPECT_NEAR(u.cross(v).dot(n), 1.0, 1e-12);
}

struct ChainFixture : ::testing::Test {
  engine::RobotBuilder rb{"t"};
  int geometry_calls = 0;
  // The callback captures the fixture itself, so the count it raises is the member that the tests
  // read.
  AddGeometry add = [this](LinkBuilder& lb) {
    ++geometry_calls;
    lb.mass(5.0, {.inertia = engine::InertiaTensor({.ixx = 1, .iyy = 1, .izz = 1})});
  };
  ChainFixture() { rb.link("base").root(); }
  std::vector<std::string> link_names() const {
    std::vector<std::string> out;
    for (const auto& l : rb.robot().links) out.push_back(l.name);
    return out;
  }
};

TEST_F(ChainFixture, BallIgnoresTheRecordsAxisAndLimits) {
  models::JointPrediction j = joint("base", "ball", JointKind::SPHERICAL);
  // An axis and limits unlike the expected ones, so that any use of them by the builder would show
  // in the checks below.
  j.axis = Vec3::UnitY();
  j.limits = std::pair{-0.5, 0.5};
  build_spherical_chain(rb, j, {0.2, 0.0, 0.05}, add);
  EXPECT_EQ(link_names(), (std::vector<std::string>{"base", "ball__ball_rx", "ball__ball_ry", "ball"}));
  const std::tuple<const char*, const char*, const char*, Vec3> want[] = {
      {"ball__ball_rx", "j_ball_rx", "base", Vec3::UnitX()},
      {"ball__ball_ry", "j_ball_ry", "ball__ball_rx", Vec3::UnitY()},
      {"ball", "j_ball", "ball__ball_ry", Vec3::UnitZ()}};
  for (const auto& [child, name, parent, axis] : want) {
    SCOPED_TRACE(child);
    const auto& got = joint_into(rb, child);
    EXPECT_EQ(got.name, name);
    EXPECT_EQ(got.parent, parent);
    EXPECT_EQ(got.type, engine::JointType::REVOLUTE);
    EXPECT_EQ(got.axis, axis);
    EXPECT_EQ(got.limits->lower, -3.14159);
    EXPECT_EQ(got.limits->upper, 3.14159);
    // The offset from the parent belongs to the first joint alone; repeating it further down would
    // move the ball away from its centre.
    EXPECT_EQ(got.origin->xyz, std::string(child) == "ball__ball_rx" ? Vec3(0.2, 0.0, 0.05) : Vec3::Zero());
  }
  EXPECT_EQ(geometry_calls, 1);
  EXPECT_EQ(link_named(rb, "ball").inertial->mass, 5.0);
  EXPECT_EQ(link_named(rb, "ball__ball_rx").inertial->mass, 1e-6);
  EXPECT_EQ(link_named(rb, "ball__ball_ry").inertial->inertia, tiny_inertia());
}

TEST_F(ChainFixture, PlanarUsesTheBasisAndSharesTheLimits) {
  for (const auto& limits : {std::optional<std::pair<double, double>>{}, std::optional{std::pair{-0.05, 0.2}}}) {
    engine::RobotBuilder fresh("t");
    fresh.link("base").root();
    // The second pass uses the same link names, so it starts on a new robot. Swapping it into the
    // member keeps link_names() reading the current one.
    std::swap(rb, fresh);
    models::JointPrediction j = joint("base", "slab", JointKind::PLANAR);
    j.axis = Vec3(1, 0, 0);
    j.limits = limits;
    build_planar_chain(rb, j, {0.0, 0.0, 0.1}, add);
    EXPECT_EQ(link_names(), (std::vector<std::string>{"base", "slab__planar_x", "slab__planar_y", "slab"}));
    const auto want = limits.value_or(std::pair{-0.1, 0.1});
    const auto& px = joint_into(rb, "slab__planar_x");
    const auto& py = joint_into(rb, "slab__planar_y");
    const auto& rz = joint_into(rb, "slab");
    EXPECT_EQ(px.name, "j_slab_px");
    EXPECT_EQ(py.name, "j_slab_py");
    EXPECT_EQ(rz.name, "j_slab");
    EXPECT_EQ(px.type, engine::JointType::PRISMATIC);
    EXPECT_EQ(rz.type, engine::JointType::REVOLUTE);
    // For the axis X the in-plane directions are (0, 0, -1) and (0, 1, 0), and the rotation is
    // about X itself.
    EXPECT_TRUE(px.axis->isApprox(Vec3(0, 0, -1)));
    EXPECT_TRUE(py.axis->isApprox(Vec3(0, 1, 0)));
    EXPECT_TRUE(rz.axis->isApprox(Vec3(1, 0, 0)));
    // The lower bound is read from one slide and the upper from the other, so both have to have
    // received the pair.
    EXPECT_EQ(*px.limits->lower, want.first);
    EXPECT_EQ(*py.limits->upper, want.second);
    EXPECT_EQ(*rz.limits->lower, -3.14159);
    EXPECT_EQ(px.origin->xyz, Vec3(0.0, 0.0, 0.1));
    EXPECT_EQ(rz.origin->xyz, Vec3::Zero());
  }
}

TEST_F(ChainFixture, ScrewNutMimicsTheRotationByLeadOverTwoPi) {
  struct Case {
    std::optional<double> lead;
    double multiplier;
  };
  // A lead of zero is a given value and not a missing one, so the multiplier is 0 and the default
  // does not apply. A negative lead makes the nut travel the other way.
  const Case cases[] = {{std::nullopt, 0.008 / (2 * std::numbers::pi)},
                        {0.004, 0.004 / (2 * std::numbers::pi)},
                        {0.0, 0.0},
                        {-0.002, -0.002 / (2 * std::numbers::pi)}};
  int i = 0;
  for (const Case& c : cases) {
    // The counter goes up here, so further down it is one ahead of the number in the name: i == 2
    // belongs to "nut1", the case with lead 0.004.
    const std::string nut = "nut" + std::to_string(i++);
    SCOPED_TRACE(nut);
    models::JointPrediction j = joint("base", nut, JointKind::SCREW);
    j.screw_lead = c.lead;
    // An axis of length 2 must reach both joints as it is, since the screw chain does not
    // normalise it.
    if (i == 2) j.axis = Vec3(0, 0, 2);
    build_screw_chain(rb, j, {0.1, 0.0, 0.0}, add);
    const auto& rot = joint_into(rb, nut + "__screw_rot");
    const auto& slide = joint_into(rb, nut);
    EXPECT_EQ(rot.name, "j_" + nut + "_rot");
    EXPECT_EQ(rot.type, engine::JointType::REVOLUTE);
    EXPECT_EQ(*rot.limits->lower, -10000.0);
    EXPECT_EQ(*rot.limits->upper, 10000.0);
    EXPECT_EQ(rot.origin->xyz, Vec3(0.1, 0.0, 0.0));
    EXPECT_EQ(slide.name, "j_" + nut);
    EXPECT_EQ(slide.type, engine::JointType::PRISMATIC);
    EXPECT_EQ(*slide.limits->lower, -1.0);
    EXPECT_EQ(*slide.limits->upper, 1.0);
    const Vec3 axis = i == 2 ? Vec3(0, 0, 2) : Vec3::UnitZ();
    EXPECT_EQ(rot.axis, axis);
    EXPECT_EQ(slide.axis, axis);
    ASSERT_TRUE(slide.mimic.has_value());
    EXPECT_EQ(slide.mimic->joint, "j_" + nut + "_rot");
    EXPECT_DOUBLE_EQ(slide.mimic->multiplier, c.multiplier);
    // The four screws share one robot and one base, so the newest child is expected at the end of
    // the link list.
    EXPECT_EQ(rb.robot().links.back().name, nut);
  }
  EXPECT_NEAR(0.008 / (2 * std::numbers::pi), 0.0012732395, 1e-10);
}

}  // namespace
}  // namespace vantorel::assemble
