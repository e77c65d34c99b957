/*
 * Checks the fit of one joint to a sweep of poses, and the two helpers that turn world poses into
 * the motions it takes. sweep() and shift() build poses whose axis, line and travel are known, and
 * a table compares the solver's kind, axis, origin and limits with them. Frame 0 is the rest pose
 * throughout, so every expected limit range includes 0. The remaining tests cover motionless
 * input, the threshold values, sequences of unequal length and poses that must be refused.
 */
#include "vantorel/ingest/multipose_trajectory.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "vantorel/ingest/multipose_fixtures_test.h"

namespace vantorel::ingest {
namespace {

using Eigen::Matrix4d;
using models::JointKind;
using models::JointPrediction;
using namespace multipose_fixtures;
using Poses = std::vector<Matrix4d>;

Matrix4d pose(const RigidMotion& m) { return m.matrix(); }
Matrix4d shift(const Vector3d& t) { return pose({Matrix3d::Identity(), t}); }

// World poses of a link turned by each angle (degrees) about the vertical
// line through (1, 2, 0), starting from a rest pose of its own.
Poses sweep(std::initializer_list<double> degrees) {
  // An arbitrary rest pose, multiplied on the right of each turn. world_relative_poses cancels it,
  // turn * rest * inverse(rest) = turn, so an expected axis line can be given directly in world
  // coordinates.
  const Matrix4d rest = pose(about_line(0.7, Vector3d(1, -1, 2), Vector3d(-3, 0.5, 4)));
  Poses out;
  for (const double d : degrees) out.push_back(pose(about_line(deg(d), Vector3d::UnitZ(), Vector3d(1, 2, 0))) * rest);
  return out;
}

void expect_fixed(const JointPrediction& j, const Vector3d& at) {
  EXPECT_EQ(j.kind, JointKind::FIXED);
  EXPECT_EQ(j.source, "motion:fixed");
  EXPECT_EQ(j.confidence, 1.0);
  // Compared exactly: a fixed joint hands the interface point through without arithmetic.
  EXPECT_EQ(j.origin_xyz, at);
  EXPECT_FALSE(j.axis || j.limits);
}

TEST(MultiposeTrajectory, TooFewOrMotionlessFramesAreFixed) {
  const Vector3d at(1, 2, 3);
  expect_fixed(solve_trajectory({}, "p", "c", at), at);
  // One pose gives no motion to measure. Its own offset of (5, 5, 5) must not leak into the
  // origin.
  expect_fixed(solve_trajectory({shift(Vector3d(5, 5, 5))}, "p", "c", at), at);
  const Matrix4d rest = pose(about_line(0.4, Vector3d::UnitY(), Vector3d(1, 0, 0)));
  // Equal poses other than the identity: inverse(rest) * rest is the identity only within
  // rounding, and the thresholds must absorb the remainder.
  const JointPrediction still = solve_trajectory({rest, rest, rest}, "p", "c", at);
  expect_fixed(still, at);
  EXPECT_EQ(still.parent, "p");
  EXPECT_EQ(still.child, "c");
}

struct SweepCase {
  const char* name;
  Poses poses;
  Vector3d interface;
  JointKind kind;
  Vector3d axis;
  Vector3d origin;
  // Radians for a revolute case, metres for a prismatic one.
  std::pair<double, double> limits;
};

TEST(MultiposeTrajectory, FitsOneAxisAndTheSweptLimits) {
  // Two rotations on either side of the threshold. The solver compares with >=, so at_eps counts
  // as a hinge, and `below`, without translation, as no motion.
  const auto [below, at_eps] = turns_around_angle_eps();
  const double at_eps_angle = rot_angle_axis(at_eps).angle;
  const Vector3d x = Vector3d::UnitX(), z = Vector3d::UnitZ();
  // In the behind-rest case each -20 frame decomposes as 20 about -z and is flipped to z, so the
  // weighted sum is 4 * 20 + 60 = 140 along z; unflipped it would be 60 - 80 = -20 and reverse the
  // axis. For the 30 degree turns the slide along the axis is 0.02: about the origin that is the
  // whole translation, hence prismatic; about x=0.1 the translation is about 0.0555, and 0.02 is
  // under half of it, hence revolute. Pure slides tie at angle 0, so the first frame sets the
  // direction.
  const std::vector<SweepCase> cases = {
      {"0/20/40 about x=1, y=2", world_relative_poses(sweep({0, 20, 40})), Vector3d(1, 2, 5), JointKind::REVOLUTE, z,
       Vector3d(1, 2, 5), {0.0, deg(40)}},
      {"the same, interface at the origin", world_relative_poses(sweep({0, 20, 40})), Vector3d::Zero(),
       JointKind::REVOLUTE, z, Vector3d(1, 2, 0), {0.0, deg(40)}},
      {"the reversed sweep", world_relative_poses(sweep({0, -20, -40})), Vector3d(1, 2, 5), JointKind::REVOLUTE, -z,
       Vector3d(1, 2, 5), {0.0, deg(40)}},
      {"many frames behind rest", world_relative_poses(sweep({0, -20, -20, -20, -20, 60})), Vector3d(1, 2, 5),
       JointKind::REVOLUTE, z, Vector3d(1, 2, 5), {-deg(20), deg(60)}},
      {"largest turn at ANGLE_EPS", {Matrix4d::Identity(), pose({at_eps, Vector3d::Zero()})}, Vector3d::Zero(),
       JointKind::REVOLUTE, z, Vector3d::Zero(), {0.0, at_eps_angle}},
      {"slides along x", {shift({0, 0, 0}), shift({0.01, 0, 0}), shift({0.03, 0, 0}), shift({-0.02, 0, 0})},
       Vector3d(7, 8, 9), JointKind::PRISMATIC, x, Vector3d(7, 8, 9), {-0.02, 0.03}},
      {"first slide backwards", {shift({0, 0, 0}), shift({-0.01, 0, 0}), shift({0.03, 0, 0}), shift({-0.02, 0, 0})},
       Vector3d(7, 8, 9), JointKind::PRISMATIC, -x, Vector3d(7, 8, 9), {-0.03, 0.02}},
      {"exactly TRANS_EPS", {shift({0, 0, 0}), shift({0, TRANS_EPS, 0})}, Vector3d::Zero(), JointKind::PRISMATIC,
       Vector3d::UnitY(), Vector3d::Zero(), {0.0, TRANS_EPS}},
      {"30 deg with a 20 mm slide about the origin", {Matrix4d::Identity(), pose(about_line(deg(30), z, {0, 0, 0}, 0.02))},
       Vector3d(0.1, 0, 0), JointKind::PRISMATIC, z, Vector3d(0.1, 0, 0), {0.0, 0.02}},
      {"30 deg with a 20 mm slide about x=0.1", {Matrix4d::Identity(), pose(about_line(deg(30), z, {0.1, 0, 0}, 0.02))},
       Vector3d(0.1, 0, 0.3), JointKind::REVOLUTE, z, Vector3d(0.1, 0, 0.3), {0.0, deg(30)}},
      // The frame of largest angle turned a little and did not move; the
      // slide comes from the frame that did.
      {"a slide whose largest-angle frame stood still",
       {Matrix4d::Identity(), pose({turn(deg(1), z), Vector3d::Zero()}), shift({0, 0.03, 0}), shift({0, -0.01, 0})},
       Vector3d(1, 1, 1), JointKind::PRISMATIC, Vector3d::UnitY(), Vector3d(1, 1, 1), {-0.01, 0.03}},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JointPrediction j = solve_trajectory(c.poses, "p", "c", c.interface);
    EXPECT_EQ(j.kind, c.kind);
    EXPECT_EQ(j.confidence, 1.0);
    EXPECT_EQ(j.source, std::string("motion:") + std::string(models::to_string(c.kind)));
    // Stops the case here if either optional is empty, since the lines below dereference both.
    ASSERT_TRUE(j.axis && j.limits);
    EXPECT_TRUE(j.axis->isApprox(c.axis, 1e-9)) << j.axis->transpose();
    // An absolute distance, because isApprox is relative and is of no use against the zero origins
    // in the table.
    EXPECT_LT((j.origin_xyz - c.origin).norm(), 1e-9) << j.origin_xyz.transpose();
    EXPECT_NEAR(j.limits->first, c.limits.first, 1e-9);
    EXPECT_NEAR(j.limits->second, c.limits.second, 1e-9);
  }
  // Just under ANGLE_EPS with no translation is no motion at all.
  expect_fixed(solve_trajectory({Matrix4d::Identity(), pose({below, Vector3d::Zero()})}), Vector3d::Zero());
}

TEST(MultiposeTrajectory, WorldRelativePosesStartAtIdentity) {
  const Poses world = sweep({0, 20, 40});
  const Poses relative = world_relative_poses(world);
  ASSERT_EQ(relative.size(), 3u);
  EXPECT_TRUE(relative[0].isApprox(Matrix4d::Identity(), 1e-12));
  // Holds only with the rest inverse on the right. On the left, the turn would be expressed in the
  // link's rest frame, about a different line.
  EXPECT_TRUE(relative[2].isApprox(pose(about_line(deg(40), Vector3d::UnitZ(), Vector3d(1, 2, 0))), 1e-12));
  EXPECT_THROW(world_relative_poses({}), std::invalid_argument);
}

TEST(MultiposeTrajectory, RelativePosesFromWorldPairInStep) {
  Poses parents, children;
  // Five parents against three children: the two surplus parents must be ignored.
  for (int k = 0; k < 5; ++k) parents.push_back(pose(about_line(0.1 * k, Vector3d::UnitX(), Vector3d(0, k, 0))));
  for (int k = 0; k < 3; ++k) children.push_back(shift(Vector3d(k, 0, 1)));
  const Poses relative = relative_poses_from_world(parents, children);
  ASSERT_EQ(relative.size(), 3u);
  // Multiplying back by the parent checks the definition without computing an inverse in the test.
  for (int k = 0; k < 3; ++k) EXPECT_TRUE((parents[k] * relative[k]).isApprox(children[k], 1e-12));
  EXPECT_TRUE(relative_poses_from_world({}, children).empty());
}

TEST(MultiposeTrajectory, RefusesSingularAndNonFinitePoses) {
  Matrix4d flat = Matrix4d::Identity();
  // Zeroing one diagonal entry makes the determinant 0, so the pose has no inverse. It stands
  // where an inverse is taken: as the rest pose, then as a parent.
  flat(2, 2) = 0.0;
  EXPECT_THROW(solve_trajectory({flat, Matrix4d::Identity()}), std::domain_error);
  EXPECT_THROW(world_relative_poses({flat}), std::domain_error);
  EXPECT_THROW(relative_poses_from_world({flat}, {Matrix4d::Identity()}), std::domain_error);
  Matrix4d broken = Matrix4d::Identity();
  // The bad number sits in a later frame, not in the rest pose: every pose is checked before any
  // is inverted.
  broken(0, 3) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(solve_trajectory({Matrix4d::Identity(), broken}), std::invalid_argument);
  // Only the rest pose's 3x4 part is read: its bottom row is rewritten.
  Matrix4d odd_bottom = Matrix4d::Identity();
  // Used as given, this matrix would have a last column of zeros and be singular. With the bottom
  // row rewritten to 0 0 0 1 both poses are the identity, so the result is a fixed joint and not
  // an exception.
  odd_bottom.row(3) << 1, 2, 3, 0;
  EXPECT_EQ(solve_trajectory({odd_bottom, odd_bottom}).kind, JointKind::FIXED);
}

}  // namespace
}  // namespace vantorel::ingest
