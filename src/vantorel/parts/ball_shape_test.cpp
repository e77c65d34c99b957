/*
 * Checks the ball test against spheres of different tessellations, turns and positions, and
 * against shapes that resemble one in part: cylinders, a cube, a squashed sphere and half a
 * sphere. A second test covers input with too few distinct points or a NaN coordinate.
 */
#include "vantorel/parts/ball_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/benchmark/primitives.h"

namespace vantorel::parts {
namespace {

models::AssemblyPart part_of(const mesh::TriMesh& m, const Eigen::Matrix3d& turn = Eigen::Matrix3d::Identity(),
                             const models::Vec3& at = models::Vec3::Zero()) {
  models::AssemblyPart part;
  part.mesh.name = "part";
  // Vertices are rows, so a turn R is applied as v * R^T. The offset is added afterwards, so the
  // mesh turns about its own origin.
  part.mesh.vertices = ((m.vertices * turn.transpose()).rowwise() + at.transpose()).eval();
  part.mesh.faces = m.faces;
  return part;
}

// A latitude-longitude sphere, its poles on z, as CAD exports tessellate one.
mesh::TriMesh lat_long_sphere(double radius, int rings, int segments) {
  mesh::TriMesh m;
  std::vector<models::Vec3> points{{0, 0, radius}, {0, 0, -radius}};
  // The poles are already in the list, so the rings run from 1 to rings - 1: 6 rings of 8 segments
  // give 2 + 5 * 8 = 42 vertices. No faces are made, as is_ball reads only vertices.
  for (int i = 1; i < rings; ++i) {
    const double polar = M_PI * i / rings;
    for (int j = 0; j < segments; ++j) {
      const double azimuth = 2.0 * M_PI * j / segments;
      points.emplace_back(radius * std::sin(polar) * std::cos(azimuth), radius * std::sin(polar) * std::sin(azimuth),
                          radius * std::cos(polar));
    }
  }
  m.vertices.resize(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) m.vertices.row(static_cast<Eigen::Index>(i)) = points[i].transpose();
  return m;
}

TEST(BallShape, TellsBallsFromShapesWhoseVerticesAreEquidistantToo) {
  // An oblique turn, because the box is measured along the world axes and the verdict must not
  // depend on how the shape lies to them.
  const Eigen::Matrix3d tilted =
      (Eigen::AngleAxisd(0.7, models::Vec3(1, 2, 3).normalized()) * Eigen::AngleAxisd(0.3, models::Vec3::UnitX()))
          .toRotationMatrix();
  // A cylinder without cap centres and a cube have every vertex at one
  // distance from their centre; only a ball fills its sphere's box.
  mesh::TriMesh open_cylinder = benchmark::cylinder_mesh(0.05, 0.1, 24);
  struct Case {
    std::string what;
    models::AssemblyPart part;
    bool ball;
  };
  const std::vector<Case> cases = {
      {"icosphere", part_of(benchmark::icosphere_mesh(0.02), Eigen::Matrix3d::Identity(), {1, -2, 0.5}), true},
      {"icosphere turned", part_of(benchmark::icosphere_mesh(0.02), tilted), true},
      {"coarse latitude-longitude sphere", part_of(lat_long_sphere(0.3, 6, 8)), true},
      {"latitude-longitude sphere turned", part_of(lat_long_sphere(0.3, 8, 12), tilted), true},
      {"cylinder as tall as wide", part_of(open_cylinder), false},
      {"cylinder turned", part_of(open_cylinder, tilted), false},
      {"cube", part_of(benchmark::box_mesh({0.1, 0.1, 0.1})), false},
      {"squashed sphere", part_of(lat_long_sphere(0.3, 8, 12)), false},
      {"half a ball", part_of(lat_long_sphere(0.3, 8, 12)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    models::AssemblyPart part = c.part;
    // The table holds the whole sphere for these two rows and the label selects the reshaping, so
    // a renamed row would stay a true ball. Scaling by 0.8 puts the poles 0.24 from the centre
    // while the equator stays at 0.3, far beyond the 3% spread.
    if (c.what == "squashed sphere") part.mesh.vertices.col(2) *= 0.8;
    if (c.what == "half a ball") {
      const auto& v = c.part.mesh.vertices;
      // The upper half's box is centred at z = 0.15, so the pole lies 0.15 from that centre and
      // the equator about 0.335.
      std::vector<Eigen::Index> upper;
      for (Eigen::Index i = 0; i < v.rows(); ++i) {
        if (v(i, 2) >= 0.0) upper.push_back(i);
      }
      part.mesh.vertices = v(upper, Eigen::all).eval();
    }
    EXPECT_EQ(is_ball(part), c.ball);
  }
}

TEST(BallShape, TooFewOrUnmeasurableVerticesAreNoBall) {
  // An octahedron's six vertices lie on its sphere and fill its box.
  models::AssemblyPart octahedron;
  octahedron.mesh.vertices.resize(6, 3);
  octahedron.mesh.vertices << 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1;
  // The minimum of twelve vertices is what refuses it.
  EXPECT_FALSE(is_ball(octahedron));
  // Twelve copies of one point.
  models::AssemblyPart point;
  // Twelve rows satisfy the row count, so the refusal has to come from counting distinct points.
  point.mesh.vertices = models::Vertices::Zero(12, 3);
  EXPECT_FALSE(is_ball(point));
  models::AssemblyPart broken = part_of(benchmark::icosphere_mesh(1.0));
  broken.mesh.vertices(3, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(is_ball(broken));
  EXPECT_FALSE(is_ball(models::AssemblyPart{}));
}

}  // namespace
}  // namespace vantorel::parts
