/*
 * Runs the primitive builders through a table of expected sizes, where one loop checks the counts,
 * closedness, signed volume and bounding box of each mesh.
 */
#include "vantorel/benchmark/primitives.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "vantorel/mesh/measures.h"

namespace vantorel::benchmark {
namespace {

TEST(BenchmarkPrimitives, ClosedOutwardMeshesOfTheRightSize) {
  struct Case {
    const char* name;
    mesh::TriMesh mesh;
    mesh::Index vertices;
    mesh::Index faces;
    double volume;  // exact for the box, of the inscribed polyhedron otherwise
    // Relative to the volume. The 32-sided cylinder encloses about 0.64% less than the round one,
    // which fits its 0.01.
    double tolerance;
    mesh::Vec3 extents;
  };
  const double pi = std::numbers::pi;
  // With 18 sides the corners sit every 20 degrees, so the closest to +y is at 80 and the y extent
  // is 2 * 0.5 * sin(80 degrees), about 0.985. With 32 sides a corner lands on 90.
  const Case cases[] = {
      {"box", box_mesh({1.0, 2.0, 3.0}), 8, 12, 6.0, 1e-12, {1.0, 2.0, 3.0}},
      {"sphere", icosphere_mesh(0.5), 162, 320, 4.0 / 3.0 * pi * 0.125, 0.04, {1.0, 1.0, 1.0}},
      {"cylinder", cylinder_mesh(0.5, 2.0), 66, 128, pi * 0.25 * 2.0, 0.01, {1.0, 1.0, 2.0}},
      // 18 sides: exactly the inscribed prism, reaching +-r along x only.
      {"prism18", cylinder_mesh(0.5, 2.0, 18), 38, 72, 9.0 * 0.25 * std::sin(pi / 9.0) * 2.0, 1e-12,
       {1.0, std::sin(pi * 4.0 / 9.0), 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.mesh.num_vertices(), c.vertices);
    EXPECT_EQ(c.mesh.num_faces(), c.faces);
    EXPECT_TRUE(mesh::is_watertight(c.mesh));
    const double volume = mesh::signed_volume(c.mesh);
    EXPECT_GT(volume, 0.0);  // faces wound outwards
    EXPECT_NEAR(volume, c.volume, c.volume * c.tolerance);
    // Comparing both box corners, not just their difference, also checks that the mesh is centred
    // on the origin.
    const mesh::Vec3 low = c.mesh.vertices.colwise().minCoeff();
    const mesh::Vec3 high = c.mesh.vertices.colwise().maxCoeff();
    EXPECT_TRUE((high - c.extents / 2).norm() < 1e-9 && (low + c.extents / 2).norm() < 1e-9)
        << low.transpose() << " / " << high.transpose();
  }
}

}  // namespace
}  // namespace vantorel::benchmark
