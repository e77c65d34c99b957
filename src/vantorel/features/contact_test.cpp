#include "vantorel/features/contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "test_support/meshes.h"

namespace vantorel::features {
namespace {

using models::Vec3;
using test_support::box_mesh;
constexpr double kInf = std::numeric_limits<double>::infinity();

mesh::Points points(const std::vector<Vec3>& rows) {
  mesh::Points p(static_cast<Eigen::Index>(rows.size()), 3);
  for (std::size_t i = 0; i < rows.size(); ++i) p.row(static_cast<Eigen::Index>(i)) = rows[i];
  return p;
}

ContactResult clouds_contact(const mesh::Points& pa, const mesh::Points& pb, double tol) {
  const mesh::KdTree ta(pa);
  const mesh::KdTree tb(pb);
  return pair_contact_cached(pa, pb, ta, tb, tol);
}

TEST(PairContact, TwoCloudExampleAndTolerances) {
  const auto pa = points({{0, 0, 0}, {0, 0, 3}});
  const auto pb = points({{1, 0, 0}});
  struct Case {
    double tol;
    ContactResult expected;
  };
  const std::vector<Case> cases = {
      {0.0, {1.0, Vec3(0.5, 0.0, 0.5), 2}},
      {-1.0, {1.0, Vec3(0.5, 0.0, 0.5), 2}},  // any tol <= 0 is an unbounded search
      {1.0, {1.0, Vec3(0.5, 0.0, 0.0), 2}},   // sqrt(10) > 2 cuts the far point
      {0.6, {1.0, Vec3(0.5, 0.0, 0.0), 2}},
      {0.4, {kInf, Vec3::Zero(), 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tol);
    EXPECT_EQ(clouds_contact(pa, pb, c.tol), c.expected);
    // Swapping the clouds gives the same distance, strength and interface.
    const auto swapped = clouds_contact(pb, pa, c.tol);
    EXPECT_EQ(swapped.distance, c.expected.distance);
    EXPECT_EQ(swapped.strength, c.expected.strength);
    EXPECT_TRUE(swapped.interface_xyz.isApprox(c.expected.interface_xyz, 1e-15) ||
                swapped.interface_xyz == c.expected.interface_xyz);
  }
  EXPECT_THROW(clouds_contact(mesh::Points(0, 3), pb, 0.0), std::invalid_argument);
}

TEST(PairContact, SharedFaceHasZeroDistance) {
  const auto a = box_mesh(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  const auto b = box_mesh(Vec3::Ones(), Vec3(1.5, 0.5, 0.5));
  const auto c = pair_contact(a, b);
  EXPECT_EQ(c.distance, 0.0);
  // At least the four coincident vertices of each side fall in the 1e-9 band.
  EXPECT_GE(c.strength, 8);
  EXPECT_NEAR(c.interface_xyz.x(), 1.0, 1e-12);
  const auto swapped = pair_contact(b, a);
  EXPECT_EQ(swapped.distance, 0.0);
  EXPECT_EQ(swapped.strength, c.strength);
}

TEST(SurfacePoints, SamplesThenEveryVertexDeterministically) {
  const auto box = box_mesh();
  const auto cloud = surface_points(box, 100);
  ASSERT_EQ(cloud.rows(), 108);
  EXPECT_TRUE(cloud.bottomRows(8) == box.vertices);
  EXPECT_TRUE(surface_points(box, 100) == cloud);
  mesh::TriMesh no_faces;
  no_faces.vertices = box.vertices;
  EXPECT_TRUE(surface_points(no_faces, 100) == box.vertices);
}

TEST(BoxMeasures, GapAndDiagonal) {
  const mesh::Bounds unit{Vec3(0, 0, 0), Vec3(1, 1, 1)};
  EXPECT_EQ(aabb_gap(unit, {Vec3(2, 0, 0), Vec3(3, 1, 1)}), 1.0);
  EXPECT_EQ(aabb_gap(unit, {Vec3(2, 2, 0), Vec3(3, 3, 1)}), 1.4142135623730951);
  EXPECT_EQ(aabb_gap(unit, {Vec3(1, 0, 0), Vec3(2, 1, 1)}), 0.0);
  EXPECT_EQ(aabb_gap(unit, {Vec3(0.5, 0.5, 0.5), Vec3(2, 2, 2)}), 0.0);
  const auto cube = box_mesh(Vec3::Ones(), Vec3(0.5, 0.5, 0.5));
  EXPECT_EQ(bbox_diagonal({cube}), 1.7320508075688772);
  EXPECT_EQ(bbox_diagonal({cube, test_support::translated(cube, Vec3(2, 2, 2))}), 5.196152422706632);
  EXPECT_THROW(bbox_diagonal({}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::features
