/*
 * Checks the rigid-motion geometry with hand-built matrices and a small point set, so that the
 * expected answers are known in closed form. The tests climb from reading a pose, through the
 * point fit, the angle and axis and the axis point, to the joint classifier, which calls the last
 * two itself. A failure in an earlier test can therefore explain one in the classifier table.
 * Exact comparisons are used where values are copied or returned as constants, tolerances where
 * arithmetic rounds.
 */
#include "vantorel/ingest/multipose_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <Eigen/Geometry>

#include "vantorel/ingest/multipose_fixtures_test.h"

namespace vantorel::ingest {
namespace {

using Eigen::Matrix3d;
using Eigen::Vector3d;
using models::JointKind;
using namespace multipose_fixtures;

TEST(MultiposeMotion, AsRtReadsTheBlockAndColumnAndTakesPairs) {
  const RigidMotion identity = as_rt(Eigen::Matrix4d::Identity());
  EXPECT_EQ(identity.r, Matrix3d::Identity());
  EXPECT_EQ(identity.t, Vector3d::Zero());
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = turn(0.3, Vector3d::UnitX());
  pose.topRightCorner<3, 1>() = Vector3d(1, 2, 3);
  // Since matrix() starts from the identity, the sevens written here must not come back out of it.
  pose.row(3) << 7, 7, 7, 7;  // the bottom row is not read
  const RigidMotion read = as_rt(pose);
  EXPECT_EQ(read.r, (pose.topLeftCorner<3, 3>()));
  EXPECT_EQ(read.t, Vector3d(1, 2, 3));
  EXPECT_EQ(read.matrix().row(3), (Eigen::RowVector4d(0, 0, 0, 1)));
  const RigidMotion pair = as_rt(read.r, read.t);
  EXPECT_EQ(pair.r, read.r);
  EXPECT_EQ(pair.t, read.t);
}

// Six points that do not lie in one plane, so no proper rotation can reproduce their mirror image.
// The box runs from -0.5 to 1 in x, 0 to 2 in y and 0 to 3 in z, hence the expected diagonal of
// (1.5, 2, 3).
models::Vertices cloud() {
  models::Vertices v(6, 3);
  v << 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 1, 0.5, -0.5, 0.25, 1;
  return v;
}

TEST(MultiposeMotion, KabschRecoversRigidMotionsAndNeverAReflection) {
  const models::Vertices a = cloud();
  const RigidFit self = fit_rigid(a, a);
  EXPECT_TRUE(self.motion.r.isApprox(Matrix3d::Identity(), 1e-12));
  EXPECT_LT(self.motion.t.norm(), 1e-12);
  // Looser than the bounds above because rms is the square root of a difference of nearly equal
  // sums: a rounding leftover of 1e-15 already becomes about 3e-8.
  EXPECT_LT(self.rms, 1e-7);
  EXPECT_NEAR(self.diagonal, Vector3d(1.5, 2, 3).norm(), 1e-12);

  const Matrix3d r = turn(deg(70), Vector3d(1, -2, 0.5));
  const Vector3d t(0.3, -4, 12);
  // Points are rows, so turning each by r means multiplying on the right by its transpose.
  const models::Vertices b = (a * r.transpose()).rowwise() + t.transpose();
  const RigidMotion moved = kabsch_fit(a, b);
  EXPECT_TRUE(moved.r.isApprox(r, 1e-12));
  EXPECT_TRUE(moved.t.isApprox(t, 1e-12));

  // The mirror image of a non-planar set: the best proper rotation, with a
  // residual that shows the fit does not hold.
  models::Vertices mirrored = a;
  mirrored.col(0) *= -1.0;
  const RigidFit mirror = fit_rigid(a, mirrored);
  EXPECT_NEAR(mirror.motion.r.determinant(), 1.0, 1e-12);
  EXPECT_TRUE((mirror.motion.r * mirror.motion.r.transpose()).isApprox(Matrix3d::Identity(), 1e-12));
  // part_displacements accepts at most 1e-3 of the diagonal, here about 0.0039, so a residual
  // above 0.1 is rejected there by a wide margin.
  EXPECT_GT(mirror.rms, 0.1);
}

TEST(MultiposeMotion, RotAngleAxisBranches) {
  const AngleAxis none = rot_angle_axis(Matrix3d::Identity());
  EXPECT_EQ(none.angle, 0.0);
  EXPECT_EQ(none.axis, Vector3d::UnitZ());

  // The angle is never negative, so the direction of the turn has to show in the axis: a quarter
  // turn about -z must not come back as +z.
  const AngleAxis quarter = rot_angle_axis(turn(kPi / 2, -Vector3d::UnitZ()));
  EXPECT_NEAR(quarter.angle, kPi / 2, 1e-12);
  EXPECT_TRUE(quarter.axis.isApprox(-Vector3d::UnitZ(), 1e-12));

  // A half turn: the skew part vanishes and the eigenvector branch answers.
  const AngleAxis half = rot_angle_axis(Vector3d(1, -1, -1).asDiagonal());
  EXPECT_EQ(half.angle, kPi);
  // An axis and its opposite describe the same half turn and the eigen-solver picks the sign,
  // hence the absolute value.
  EXPECT_NEAR(std::abs(half.axis.x()), 1.0, 1e-12);
  EXPECT_NEAR(half.axis.y(), 0.0, 1e-12);
  EXPECT_NEAR(half.axis.z(), 0.0, 1e-12);
  const Vector3d slanted = Vector3d(1, 2, -2) / 3.0;
  const AngleAxis half_slanted = rot_angle_axis(turn(kPi, slanted));
  EXPECT_NEAR(std::abs(half_slanted.axis.dot(slanted)), 1.0, 1e-9);

  // A trace that rounds a little above 3 is no rotation, not a NaN.
  Matrix3d above = Matrix3d::Identity();
  above(0, 0) = std::nextafter(1.0, 2.0);
  const AngleAxis clipped = rot_angle_axis(above);
  EXPECT_EQ(clipped.angle, 0.0);
  EXPECT_EQ(clipped.axis, Vector3d::UnitZ());
}

TEST(MultiposeMotion, AxisPointIsTheLinePointNearestTheOriginOrZero) {
  const RigidMotion m = about_line(deg(30), Vector3d::UnitZ(), Vector3d(0.1, 0, 0));
  EXPECT_TRUE(axis_point(m.r, m.t, Vector3d::UnitZ(), 0.0).isApprox(Vector3d(0.1, 0, 0), 1e-12));
  // Off the z = 0 plane the minimum-norm point is still the nearest one.
  const RigidMotion off = about_line(deg(50), Vector3d(0, 1, 1), Vector3d(0.2, 0.5, -0.1));
  const Vector3d p = axis_point(off.r, off.t, Vector3d(0, 1, 1).normalized(), 0.0);
  // Two conditions fix the point: it is perpendicular to the axis direction, and its offset from a
  // known point of the line is parallel to the axis. Here that gives (0.2, 0.3, -0.3).
  EXPECT_NEAR(p.dot(Vector3d(0, 1, 1)), 0.0, 1e-12);
  EXPECT_NEAR(((p - Vector3d(0.2, 0.5, -0.1)).cross(Vector3d(0, 1, 1).normalized())).norm(), 0.0, 1e-12);
  // A solve over non-finite numbers falls back to the zero vector.
  Matrix3d broken = m.r;
  broken(1, 2) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(axis_point(broken, m.t, Vector3d::UnitZ(), 0.0), Vector3d::Zero());
  EXPECT_EQ(axis_point(m.r, Vector3d(std::numeric_limits<double>::infinity(), 0, 0), Vector3d::UnitZ(), 0.0),
            Vector3d::Zero());
}

// One row of the classifier table: a relative motion, the contact point, and the joint expected
// from them. A fixed joint has neither axis nor limits, which nullopt stands for.
struct EdgeCase {
  const char* name;
  RigidMotion motion;
  Vector3d interface;
  JointKind kind;
  std::optional<Vector3d> axis;
  Vector3d origin;
  std::optional<std::pair<double, double>> limits;
  const char* source;
};

TEST(MultiposeMotion, SolveEdgeAtTheThresholds) {
  const Vector3d z = Vector3d::UnitZ();
  const Vector3d at(0.1, 0.05, 0.02);
  const auto [below, at_eps] = turns_around_angle_eps();
  // The limit of a revolute joint is the measured angle, so the row at the threshold expects this
  // value, not ANGLE_EPS itself. The assertion below keeps the pair tight enough to pin the
  // threshold.
  const double at_eps_angle = rot_angle_axis(at_eps).angle;
  ASSERT_LT(at_eps_angle - ANGLE_EPS, 1e-14);
  const RigidMotion small_turn = about_line(deg(1.4), z, Vector3d::Zero());
  // Both thresholds are strict, so a motion exactly at one counts as movement. The two 10 mm
  // screws differ only in where the axis lies. About the origin the whole translation is the 0.01
  // slide, which exceeds SCREW_PITCH_MAX and is not below half of 0.01, so the joint is prismatic.
  // With the axis 1 m away the turn alone shifts the origin by 2 sin(15 deg), about 0.518, and
  // 0.01 is far below half of that, so it stays revolute. Revolute origins take the interface's
  // height along the axis, hence z = 0.02.
  const std::vector<EdgeCase> cases = {
      {"no motion", {}, at, JointKind::FIXED, std::nullopt, at, std::nullopt, "multipose:fixed"},
      {"1.4 deg, 0.05 mm", {small_turn.r, Vector3d(0.00005, 0, 0)}, at, JointKind::FIXED, std::nullopt, at,
       std::nullopt, "multipose:fixed"},
      {"1.4 deg, 1 mm", {small_turn.r, Vector3d(0, 0.001, 0)}, at, JointKind::PRISMATIC, Vector3d::UnitY(), at,
       std::pair{0.0, 0.001}, "multipose:prismatic"},
      {"exactly TRANS_EPS", {Matrix3d::Identity(), Vector3d(0, 0, -TRANS_EPS)}, at, JointKind::PRISMATIC, -z, at,
       std::pair{0.0, TRANS_EPS}, "multipose:prismatic"},
      {"just under ANGLE_EPS", {below, Vector3d::Zero()}, at, JointKind::FIXED, std::nullopt, at,
       std::nullopt, "multipose:fixed"},
      {"at ANGLE_EPS", {at_eps, Vector3d::Zero()}, at, JointKind::REVOLUTE, z, Vector3d(0, 0, 0.02),
       std::pair{0.0, at_eps_angle}, "multipose:revolute"},
      {"30 deg about x = 0.1", about_line(deg(30), z, Vector3d(0.1, 0, 0)), at, JointKind::REVOLUTE, z,
       Vector3d(0.1, 0, 0.02), std::pair{0.0, kPi / 6}, "multipose:revolute"},
      {"30 deg with a 4 mm slide", about_line(deg(30), z, Vector3d(0.1, 0, 0), 0.004), at, JointKind::REVOLUTE, z,
       Vector3d(0.1, 0, 0.02), std::pair{0.0, kPi / 6}, "multipose:revolute"},
      {"10 mm screw about the origin", about_line(deg(30), z, Vector3d::Zero(), 0.01), at, JointKind::PRISMATIC, z,
       at, std::pair{0.0, 0.01}, "multipose:prismatic"},
      {"10 mm screw 1 m away", about_line(deg(30), z, Vector3d(1, 0, 0), 0.01), at, JointKind::REVOLUTE, z,
       Vector3d(1, 0, 0.02), std::pair{0.0, kPi / 6}, "multipose:revolute"},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const models::JointPrediction j = solve_edge("p", "c", c.motion.r, c.motion.t, c.interface);
    EXPECT_EQ(j.parent, "p");
    EXPECT_EQ(j.child, "c");
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.source, c.source);
    EXPECT_EQ(j.confidence, 0.99);
    // An ASSERT, because the next lines dereference the optional; on a mismatch it ends the test
    // and the remaining rows do not run.
    ASSERT_EQ(j.axis.has_value(), c.axis.has_value());
    if (c.axis) {
      EXPECT_TRUE(j.axis->isApprox(*c.axis, 1e-9)) << j.axis->transpose();
    }
    EXPECT_TRUE(j.origin_xyz.isApprox(c.origin, 1e-9) || (j.origin_xyz - c.origin).norm() < 1e-12)
        << j.origin_xyz.transpose();
    ASSERT_EQ(j.limits.has_value(), c.limits.has_value());
    if (c.limits) {
      EXPECT_EQ(j.limits->first, 0.0);
      EXPECT_NEAR(j.limits->second, c.limits->second, 1e-12);
    }
  }
}

}  // namespace
}  // namespace vantorel::ingest
