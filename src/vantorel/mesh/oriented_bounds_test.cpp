#include "vantorel/mesh/oriented_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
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

// The shapes a catalogue part comes as: boxes, a hexagonal and a round
// prism, a sphere, a torus and a cloud, turned and moved off the origin.
std::vector<Points> turned_shapes() {
  std::vector<Points> out;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const std::vector<TriMesh> shapes = {test_support::subdivided_box_mesh(Vec3(0.3, 0.05, 0.12), 2),
                                       test_support::subdivided_box_mesh(Vec3(0.02, 0.02, 0.02), 1),
                                       test_support::cylinder_mesh(1.0, 0.4, 6),
                                       test_support::cylinder_mesh(0.011, 0.004, 48),
                                       test_support::sphere_mesh(0.016, 12, 24),
                                       test_support::torus_mesh(0.05, 0.01, 32, 12)};
  for (const TriMesh& shape : shapes) {
    for (int k = 0; k < 4; ++k) {
      const Vec3 axis = Vec3(unit(rng), unit(rng), unit(rng)).normalized();
      const Eigen::Isometry3d pose = Eigen::Translation3d(unit(rng), unit(rng), unit(rng)) * Eigen::AngleAxisd(3.0 * unit(rng), axis);
      out.push_back(test_support::transformed(shape, pose).vertices);
    }
  }
  Points cloud(300, 3);
  for (Eigen::Index r = 0; r < cloud.rows(); ++r) cloud.row(r) << 0.04 * unit(rng), 0.01 * unit(rng), 0.025 * unit(rng);
  out.push_back(cloud);
  return out;
}

// The bound never passes a width the points have: not the smallest edge of
// their oriented box, nor their width along any of many directions, however
// high the target asked for.
TEST(LeastWidthBound, NeverAboveAWidthOfThePoints) {
  std::mt19937 rng(11);
  std::normal_distribution<double> normal;
  for (const Points& points : turned_shapes()) {
    const double smallest = sorted(oriented_extents(points))[0];
    double sampled = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 2000; ++k) {
      const Vec3 d = Vec3(normal(rng), normal(rng), normal(rng)).normalized();
      const Eigen::VectorXd along = points * d;
      sampled = std::min(sampled, along.maxCoeff() - along.minCoeff());
    }
    for (const double target : {0.5 * smallest, 0.99 * smallest, smallest, 2.0 * smallest, 1e9}) {
      for (const std::size_t budget : {std::size_t{48}, std::size_t{400}, std::size_t{5000}}) {
        const double bound = least_width_bound(points, target, budget);
        EXPECT_GE(bound, 0.0);
        EXPECT_LE(bound, smallest);
        EXPECT_LE(bound, sampled);
      }
    }
  }
}

// Refined far enough, the bound reaches a target just under the least width.
TEST(LeastWidthBound, ReachesATargetBelowTheLeastWidth) {
  const Eigen::Isometry3d pose = Eigen::Translation3d(4, -2, 7) * Eigen::AngleAxisd(0.8, Vec3(1, 2, 3).normalized());
  const Points box = test_support::transformed(test_support::subdivided_box_mesh(Vec3(0.3, 0.05, 0.12), 3), pose).vertices;
  EXPECT_GE(least_width_bound(box, 0.04), 0.04);
  EXPECT_GE(least_width_bound(box, 0.049, 5000), 0.049);
  // A sphere is as wide every way: its diameter is nearly reached.
  const Points ball = test_support::sphere_mesh(0.016, 24, 48).vertices;
  EXPECT_GE(least_width_bound(ball, 0.024), 0.024);
  EXPECT_GE(least_width_bound(ball, 0.03, 5000), 0.03);
  EXPECT_EQ(least_width_bound(Points(1, 3), 1.0), 0.0);
  Points broken = box;
  broken(3, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(least_width_bound(broken, 1.0), 0.0);
}

TEST(OrientedExtents, FlatPointsHaveNoBox) {
  EXPECT_THROW(oriented_extents(test_support::unit_square().vertices), MeshError);
}

}  // namespace
}  // namespace vantorel::mesh
