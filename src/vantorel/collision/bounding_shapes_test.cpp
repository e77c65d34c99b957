/*
 * Checks the enclosing shapes and principal moments against meshes whose answers are known in
 * closed form. Most cases build a simple solid, turn and shift it by a known rigid pose, fit it,
 * and compare sizes, centre and axes with that pose. The dense case also carries the vertices back
 * into each fitted frame to prove containment. The last fit case compares results between fresh
 * threads, since the fits keep per-thread state.
 */
#include "vantorel/collision/bounding_shapes.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <thread>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::collision {
namespace {

using mesh::TriMesh;
using mesh::Vec3;

// Angles are in radians about the fixed axes: the rightmost factor acts first, so a point is
// rolled about X, then pitched about Y, then yawed about Z, and shifted last.
Eigen::Isometry3d pose(double roll, double pitch, double yaw, const Vec3& at) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = (Eigen::AngleAxisd(yaw, Vec3::UnitZ()) * Eigen::AngleAxisd(pitch, Vec3::UnitY()) *
                Eigen::AngleAxisd(roll, Vec3::UnitX()))
                   .toRotationMatrix();
  t.translation() = at;
  return t;
}

// Works on its own copy. Which box axis carries which length is not promised, so extents are
// compared in ascending order.
Vec3 sorted(Vec3 v) {
  std::sort(v.data(), v.data() + 3);
  return v;
}

void expect_rotation(const Eigen::Matrix4d& t) {
  const Eigen::Matrix3d r = t.block<3, 3>(0, 0);
  // Orthonormal columns alone would also admit a mirror image; the determinant of +1 rules that
  // out.
  EXPECT_TRUE((r.transpose() * r).isApprox(Eigen::Matrix3d::Identity(), 1e-9));
  EXPECT_NEAR(r.determinant(), 1.0, 1e-9);
}

TEST(BoundingBoxOriented, RecoversARotatedBlock) {
  const auto placed = pose(0.3, -0.7, 1.1, Vec3(1, 2, 3));
  const TriMesh block = test_support::transformed(test_support::box_mesh(Vec3(0.1, 0.2, 0.3)), placed);
  const OrientedBox box = bounding_box_oriented(block);
  EXPECT_TRUE((sorted(box.extents).isApprox(Vec3(0.1, 0.2, 0.3), 1e-9))) << box.extents.transpose();
  EXPECT_LT((box.transform.topRightCorner(3, 1) - Vec3(1, 2, 3)).norm(), 1e-9);
  expect_rotation(box.transform);
  // Each box axis is one of the block's axes.
  for (int k = 0; k < 3; ++k) {
    const Vec3 axis = box.transform.block<3, 1>(0, k);
    // The transpose takes the axis into the block's own frame. A unit vector has a component of
    // magnitude 1 only when it lies along a coordinate axis, so order and sign of the box axes do
    // not matter.
    EXPECT_NEAR((placed.linear().transpose() * axis).cwiseAbs().maxCoeff(), 1.0, 1e-9);
  }
}

TEST(BoundingBoxOriented, FlatMeshHasZeroThickness) {
  const TriMesh square = test_support::transformed(test_support::unit_square(), pose(0.5, 0.2, 0.1, Vec3::Zero()));
  const OrientedBox box = bounding_box_oriented(square);
  EXPECT_LT((sorted(box.extents) - Vec3(0, 1, 1)).norm(), 1e-9) << box.extents.transpose();
  EXPECT_THROW(bounding_box_oriented(TriMesh{}), mesh::MeshError);
}

TEST(BoundingCylinder, FindsTheAxisOfATiltedCylinder) {
  const auto placed = pose(0.9, 0.4, -0.2, Vec3(-1, 0.5, 2));
  const TriMesh drum = test_support::transformed(test_support::cylinder_mesh(0.05, 0.2, 64), placed);
  const BoundingCylinder c = bounding_cylinder(drum);
  EXPECT_NEAR(c.radius, 0.05, 1e-6);
  EXPECT_NEAR(c.height, 0.2, 1e-6);
  const Vec3 axis = c.transform.block<3, 1>(0, 2);
  // Either direction along the axis is right, hence the absolute value. As 1 - cos is about half
  // the angle squared, 1e-9 allows a tilt of roughly 4.5e-5 radians.
  EXPECT_NEAR(std::abs(axis.dot(placed.linear().col(2))), 1.0, 1e-9);
  EXPECT_LT((c.transform.topRightCorner(3, 1) - Vec3(-1, 0.5, 2)).norm(), 1e-6);
  expect_rotation(c.transform);
}

TEST(BoundingShapes, DenseMeshesAreSearchedOnASampleButEnclosedWhole) {
  const auto placed = pose(0.2, 0.5, -0.3, Vec3(0.3, 0.0, -0.2));
  const TriMesh drum =
      test_support::transformed(test_support::subdivided_mesh(test_support::cylinder_mesh(0.05, 0.2, 64), 16), placed);
  // Ends the test here if the mesh is not dense, since the checks below would then say nothing
  // about sampling.
  ASSERT_GT(drum.num_vertices(), 20000);
  const BoundingCylinder c = bounding_cylinder(drum);
  const OrientedBox box = bounding_box_oriented(drum);
  const BoundingSphere ball = bounding_sphere(drum);
  EXPECT_NEAR(c.radius, 0.05, 1e-4);
  EXPECT_NEAR(c.height, 0.2, 1e-4);
  // Only the volume is compared: 0.1 * 0.1 * 0.2 = 0.002, so 1e-5 is a margin of 0.5%.
  EXPECT_NEAR(box.extents.prod(), 0.1 * 0.1 * 0.2, 1e-5);
  const Eigen::Matrix4d to_cylinder = c.transform.inverse();
  const Eigen::Matrix4d to_box = box.transform.inverse();
  for (mesh::Index v = 0; v < drum.num_vertices(); ++v) {
    const Eigen::Vector4d p = drum.vertices.row(v).transpose().homogeneous();
    const Vec3 in_cylinder = (to_cylinder * p).head<3>();
    EXPECT_LE(in_cylinder.head<2>().norm(), c.radius * (1 + 1e-9));
    EXPECT_LE(std::abs(in_cylinder.z()), c.height / 2 * (1 + 1e-9));
    // The added 1e-12 leaves some slack even where an extent is close to zero and the relative
    // term vanishes.
    EXPECT_TRUE(((to_box * p).head<3>().cwiseAbs().array() <= box.extents.array() / 2 * (1 + 1e-9) + 1e-12).all());
    EXPECT_LE((p.head<3>() - ball.center).norm(), ball.radius * (1 + 1e-9));
  }
}

TEST(BoundingSphere, SmallestBallHoldsEveryVertex) {
  const BoundingSphere box_ball = bounding_sphere(test_support::box_mesh(Vec3(1, 2, 2), Vec3(5, 0, 0)));
  // Half the diagonal: sqrt(1 + 4 + 4) / 2 = 1.5.
  EXPECT_NEAR(box_ball.radius, 1.5, 1e-12);
  EXPECT_TRUE(box_ball.center.isApprox(Vec3(5, 0, 0), 1e-12));
  const TriMesh torus = test_support::torus_mesh(0.1, 0.03, 24, 8);
  const BoundingSphere ball = bounding_sphere(torus);
  // The outermost circle has radius 0.1 + 0.03.
  EXPECT_NEAR(ball.radius, 0.13, 1e-9);
  for (mesh::Index v = 0; v < torus.num_vertices(); ++v) {
    EXPECT_LE((Vec3(torus.vertices.row(v).transpose()) - ball.center).norm(), ball.radius * (1 + 1e-9));
  }
}

// The fits keep per-thread state between calls (the shuffle of the last
// point count met); a fit must not depend on what the thread fitted before.
TEST(BoundingShapes, AFitIsTheSameWhateverTheThreadFittedBefore) {
  const TriMesh drum =
      test_support::transformed(test_support::cylinder_mesh(0.05, 0.2, 64), pose(0.9, 0.4, -0.2, Vec3(-1, 0.5, 2)));
  const TriMesh torus = test_support::torus_mesh(0.1, 0.03, 24, 8);
  struct Fits {
    BoundingCylinder cylinder;
    BoundingSphere sphere;
  };
  const auto fits_of = [](const TriMesh& m) { return Fits{bounding_cylinder(m), bounding_sphere(m)}; };
  for (const TriMesh* first : {&drum, &torus}) {
    const TriMesh& other = first == &drum ? torus : drum;
    Fits alone;
    Fits after;
    // A new thread starts with fresh thread-local state, and the join completes the write before
    // the result is read.
    std::thread([&] { alone = fits_of(*first); }).join();
    std::thread([&] {
      fits_of(other);
      after = fits_of(*first);
    }).join();
    // Compared exactly, because a tolerance could hide a small dependence on the earlier fit.
    EXPECT_EQ(alone.cylinder.radius, after.cylinder.radius);
    EXPECT_EQ(alone.cylinder.height, after.cylinder.height);
    EXPECT_TRUE(alone.cylinder.transform == after.cylinder.transform);
    EXPECT_EQ(alone.sphere.radius, after.sphere.radius);
    EXPECT_TRUE(alone.sphere.center == after.sphere.center);
  }
}

TEST(PrincipalInertia, BlockMomentsInTheRatioFiveTenThirteen) {
  const Vec3 m = principal_inertia_components(test_support::box_mesh(Vec3(1, 2, 3)));
  // A block's moments go with the sums of two squared sides: 1 + 4 = 5, 1 + 9 = 10 and 4 + 9 = 13.
  // Dividing by the smallest cancels the mass factor.
  EXPECT_NEAR(m[1] / m[0], 2.0, 1e-12);
  EXPECT_NEAR(m[2] / m[0], 13.0 / 5.0, 1e-12);
}

}  // namespace
}  // namespace vantorel::collision
