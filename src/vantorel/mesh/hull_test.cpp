#include "vantorel/mesh/hull.h"

#include <numbers>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/util/random.h"

namespace vantorel::mesh {
namespace {

TEST(ConvexHull, OfACubeWithInteriorPoints) {
  const TriMesh cube = test_support::box_mesh(Vec3(1, 2, 3), Vec3(1, 1, 1));
  Points points(12, 3);
  points.topRows(8) = cube.vertices;
  points.bottomRows(4) << 1, 1, 1, 1.2, 0.9, 1.5, 0.8, 1.1, 0.2, 1, 1.5, 2;
  const TriMesh hull = convex_hull(points);
  EXPECT_EQ(hull.num_vertices(), 8);
  EXPECT_EQ(hull.num_faces(), 12);
  EXPECT_TRUE(is_watertight(hull));
  EXPECT_TRUE(hull.vertices == cube.vertices);  // ascending input order
  const HullMeasures m = hull_measures(points);
  EXPECT_NEAR(m.volume, 6.0, 1e-12);
  EXPECT_TRUE(m.centroid.isApprox(Vec3(1, 1, 1)));
}

TEST(ConvexHull, EnclosesEveryPointOfARandomCloud) {
  util::Rng rng(3);
  Points points(500, 3);
  for (Index i = 0; i < points.rows(); ++i) {
    Vec3 p(rng.normal(), rng.normal(), rng.normal());
    points.row(i) = (p.normalized() * std::cbrt(rng.uniform())).transpose();
  }
  const TriMesh hull = convex_hull(points);
  ASSERT_TRUE(is_watertight(hull));
  const double volume = mass_properties(hull).volume;
  EXPECT_GT(volume, 0.0);
  EXPECT_LT(volume, 4.0 / 3.0 * std::numbers::pi);
  const Vertices normals = face_normals(hull);
  for (Index f = 0; f < hull.num_faces(); ++f) {
    const Vec3 on = hull.vertices.row(hull.faces(f, 0)).transpose();
    for (Index i = 0; i < points.rows(); ++i) {
      ASSERT_LE(normals.row(f).dot(points.row(i).transpose() - on), 1e-9);
    }
  }
}

TEST(ConvexHull, FailsCleanlyOnDegenerateInput) {
  Points flat(4, 3);
  flat << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  Points line(5, 3);
  for (Index i = 0; i < 5; ++i) line.row(i) << i, 2 * i, 0;
  Points three(3, 3);
  three << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  Points nan = test_support::box_mesh().vertices;
  nan(2, 1) = std::nan("");
  const struct {
    const char* name;
    const Points* points;
  } cases[] = {{"flat quad", &flat}, {"collinear", &line}, {"three points", &three}, {"nan", &nan}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_THROW(convex_hull(*c.points), MeshError);
    EXPECT_THROW(hull_measures(*c.points), MeshError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_THROW(convex_hull(test_support::unit_square()), MeshError);
}

TEST(ConvexHull, OfAMeshUsesOnlyVerticesItsFacesUse) {
  TriMesh tetra = test_support::tetra_mesh(2.0);
  tetra.vertices.conservativeResize(5, 3);
  tetra.vertices.row(4) << 10, 10, 10;
  const TriMesh hull = convex_hull(tetra);
  EXPECT_EQ(hull.num_vertices(), 4);
  EXPECT_NEAR(mass_properties(hull).volume, 8.0 / 6.0, 1e-12);
}

}  // namespace
}  // namespace vantorel::mesh

namespace vantorel::mesh {
namespace {

TEST(ConvexHull2d, SquareWithoutInnerCollinearOrRepeatedPoints) {
  using V = Eigen::Vector2d;
  const std::vector<V> hull = convex_hull_2d({V(1, 1), V(0, 0), V(0.5, 0.5), V(1, 0), V(0.5, 0), V(0, 1), V(1, 1)});
  EXPECT_EQ(hull, (std::vector<V>{V(0, 0), V(1, 0), V(1, 1), V(0, 1)}));
  EXPECT_EQ(convex_hull_2d({V(2, 0), V(1, 0)}), (std::vector<V>{V(1, 0), V(2, 0)}));
  EXPECT_TRUE(convex_hull_2d({}).empty());
}

}  // namespace
}  // namespace vantorel::mesh
