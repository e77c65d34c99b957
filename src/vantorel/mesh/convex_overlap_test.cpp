#include "vantorel/mesh/convex_overlap.h"

#include <cmath>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {
namespace {

using test_support::box_mesh;

TriMesh turned(const TriMesh& m, double angle, const Vec3& about, const Vec3& offset) {
  TriMesh out = m;
  const Eigen::Matrix3d r = Eigen::AngleAxisd(angle, about.normalized()).toRotationMatrix();
  for (Index v = 0; v < out.num_vertices(); ++v) out.vertices.row(v) = (r * m.vertices.row(v).transpose() + offset).transpose();
  return out;
}

TEST(ConvexOverlap, IntersectionOfHulls) {
  const TriMesh cube = box_mesh();
  struct Case {
    const char* name;
    TriMesh other;
    bool meet;
  };
  const std::vector<Case> cases = {
      {"apart along x", box_mesh(Vec3::Ones(), Vec3(1.5, 0, 0)), false},
      {"overlapping", box_mesh(Vec3::Ones(), Vec3(0.9, 0.2, 0)), true},
      {"touching faces", box_mesh(Vec3::Ones(), Vec3(1.0, 0, 0)), true},
      {"nested", box_mesh(Vec3::Constant(0.2), Vec3(0.1, 0, 0)), true},
      {"enclosing", box_mesh(Vec3::Constant(3.0)), true},
      {"diagonal apart", turned(box_mesh(), M_PI / 4, Vec3(1, 1, 0), Vec3(1.2, 1.2, 0)), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hulls_intersect(cube.vertices, c.other.vertices), c.meet) << c.name;
    EXPECT_EQ(hulls_intersect(c.other.vertices, cube.vertices), c.meet) << c.name << " (swapped)";
  }
  // Two cubes turned to meet edge to edge (one about z, one about y): only
  // the axis across both edges parts them, no face of either does.
  const TriMesh a = turned(cube, M_PI / 4, Vec3::UnitZ(), Vec3::Zero());
  EXPECT_FALSE(hulls_intersect(a.vertices, turned(cube, M_PI / 4, Vec3::UnitY(), Vec3(1.45, 0, 0)).vertices));
  EXPECT_TRUE(least_overlap(a, turned(cube, M_PI / 4, Vec3::UnitY(), Vec3(1.45, 0, 0))));
  EXPECT_TRUE(hulls_intersect(a.vertices, turned(cube, M_PI / 4, Vec3::UnitY(), Vec3(1.38, 0, 0)).vertices));
}

TEST(ConvexOverlap, LeastOverlapIsTheShallowestFaceDirection) {
  const TriMesh a = box_mesh();
  const TriMesh b = box_mesh(Vec3::Ones(), Vec3(0.9, 0.3, 0));
  const auto o = least_overlap(a, b);
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->normal.isApprox(Vec3::UnitX(), 1e-12)) << o->normal.transpose();
  EXPECT_NEAR(o->depth(), 0.1, 1e-12);
  EXPECT_NEAR(o->low, 0.4, 1e-12);
  EXPECT_NEAR(o->high, 0.5, 1e-12);
  // Along an axis chosen by the caller, and across it.
  const auto along_y = overlap_along(a, b, Vec3::UnitY());
  ASSERT_TRUE(along_y);
  EXPECT_NEAR(along_y->depth(), 0.7, 1e-12);
  const auto across_x = least_overlap_across(a, b, Vec3::UnitX());
  ASSERT_TRUE(across_x);
  EXPECT_NEAR(std::abs(across_x->normal.x()), 0.0, 1e-12);
  EXPECT_FALSE(least_overlap(a, box_mesh(Vec3::Ones(), Vec3(2, 0, 0))));
}

TEST(ConvexOverlap, ClippingKeepsTheInnerSide) {
  const TriMesh cube = box_mesh();
  const auto half = clip_hull(cube, Vec3::UnitX(), 0.0);
  ASSERT_TRUE(half);
  EXPECT_NEAR(std::abs(signed_volume(*half)), 0.5, 1e-12);
  EXPECT_LE(half->vertices.col(0).maxCoeff(), 1e-12);
  const auto corner = clip_hull(cube, Vec3(1, 1, 1).normalized(), 0.0);
  ASSERT_TRUE(corner);
  EXPECT_NEAR(std::abs(signed_volume(*corner)), 0.5, 1e-12);
  EXPECT_FALSE(clip_hull(cube, Vec3::UnitX(), -0.6));
  const auto whole = clip_hull(cube, Vec3::UnitX(), 2.0);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(std::abs(signed_volume(*whole)), 1.0, 1e-12);
}

}  // namespace
}  // namespace vantorel::mesh
