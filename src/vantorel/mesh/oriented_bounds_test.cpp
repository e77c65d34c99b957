#include "vantorel/mesh/oriented_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::mesh {
namespace {

std::array<double, 3> sorted(std::array<double, 3> e) {
  std::sort(e.begin(), e.end());
  return e;
}

TEST(OrientedExtents, TurnedBoxGivesItsEdgeLengths) {
  const Vec3 edges(0.3, 0.05, 0.12);
  // Subdivided faces give the hull coplanar points whose projections nearly
  // coincide: the rectangle search must not be thrown off by them.
  std::vector<Eigen::AngleAxisd> turns = {Eigen::AngleAxisd(0.0, Vec3::UnitZ()),
                                          Eigen::AngleAxisd(0.7, Vec3::UnitZ())};
  for (int i = 1; i <= 30; ++i) {
    turns.emplace_back(0.37 * i, Vec3(std::sin(i), std::cos(2.0 * i), 0.5).normalized());
  }
  for (const auto& turn : turns) {
    SCOPED_TRACE(turn.angle());
    const Eigen::Isometry3d pose = Eigen::Translation3d(4, -2, 7) * turn;
    const TriMesh box = test_support::transformed(test_support::subdivided_box_mesh(edges, 3), pose);
    const auto e = sorted(oriented_extents(box.vertices));
    EXPECT_NEAR(e[0], 0.05, 1e-9);
    EXPECT_NEAR(e[1], 0.12, 1e-9);
    EXPECT_NEAR(e[2], 0.3, 1e-9);
  }
}

TEST(OrientedExtents, CylinderAndHexagonalPrism) {
  // A 64-gon: the smallest rectangle around it has the diameter on both sides.
  const auto c = sorted(oriented_extents(test_support::cylinder_mesh(0.01, 0.05, 64).vertices));
  EXPECT_NEAR(c[0], 0.02, 1e-4);
  EXPECT_NEAR(c[1], 0.02, 1e-4);
  EXPECT_NEAR(c[2], 0.05, 1e-12);
  // A hexagon of circumradius 1 fits a 2 x sqrt(3) rectangle.
  const auto h = sorted(oriented_extents(test_support::cylinder_mesh(1.0, 0.4, 6).vertices));
  EXPECT_NEAR(h[0], 0.4, 1e-12);
  EXPECT_NEAR(h[1], std::sqrt(3.0), 1e-9);
  EXPECT_NEAR(h[2], 2.0, 1e-9);
}

TEST(OrientedExtents, FlatPointsHaveNoBox) {
  EXPECT_THROW(oriented_extents(test_support::unit_square().vertices), MeshError);
}

}  // namespace
}  // namespace vantorel::mesh
