#include "vantorel/mesh/sample.h"

#include <gtest/gtest.h>

#include "test_support/meshes.h"

namespace vantorel::mesh {
namespace {

// Two disjoint right triangles in z = 0 of areas 1 and 3.
TriMesh one_to_three() {
  TriMesh m;
  const double s = std::sqrt(6.0);
  m.vertices.resize(6, 3);
  m.vertices << 0, 0, 0, std::sqrt(2.0), 0, 0, 0, std::sqrt(2.0), 0,  //
      10, 0, 0, 10 + s, 0, 0, 10, s, 0;
  m.faces.resize(2, 3);
  m.faces << 0, 1, 2, 3, 4, 5;
  return m;
}

TEST(SampleSurface, IsUniformByArea) {
  const TriMesh m = one_to_three();
  const Index n = 40000;
  const SurfaceSample s = sample_surface(m, n, 7);
  ASSERT_EQ(s.points.rows(), n);
  ASSERT_EQ(static_cast<Index>(s.face_index.size()), n);
  Index on_large = 0;
  for (Index i = 0; i < n; ++i) {
    const Index f = s.face_index[i];
    on_large += f == 1;
    // The point lies on its face: inside the right triangle at its corner.
    const Vec3 p = s.points.row(i).transpose() - m.vertices.row(m.faces(f, 0)).transpose();
    const double leg = f == 0 ? std::sqrt(2.0) : std::sqrt(6.0);
    EXPECT_EQ(p.z(), 0.0);
    EXPECT_GE(p.x(), -1e-12);
    EXPECT_GE(p.y(), -1e-12);
    EXPECT_LE(p.x() + p.y(), leg + 1e-12);
  }
  EXPECT_NEAR(static_cast<double>(on_large) / n, 0.75, 0.01);
  // Within a face the points spread evenly: half of them below the median line.
  Index low = 0;
  Index on_small = 0;
  for (Index i = 0; i < n; ++i) {
    if (s.face_index[i] != 0) continue;
    ++on_small;
    low += s.points(i, 1) < std::sqrt(2.0) * (1.0 - std::sqrt(0.5));
  }
  EXPECT_NEAR(static_cast<double>(low) / on_small, 0.5, 0.02);
}

TEST(SampleSurface, RepeatsForTheSameSeed) {
  const TriMesh cube = test_support::box_mesh();
  const SurfaceSample a = sample_surface(cube, 500);
  const SurfaceSample b = sample_surface(cube, 500);
  EXPECT_TRUE(a.points == b.points);
  EXPECT_EQ(a.face_index, b.face_index);
  const SurfaceSample c = sample_surface(cube, 500, 12345);
  EXPECT_FALSE(a.points == c.points);
  EXPECT_TRUE(sample_surface(cube, 500, 12345).points == c.points);
  EXPECT_EQ(sample_surface(cube, 0).points.rows(), 0);
}

TEST(SampleSurface, RejectsMeshesWithoutArea) {
  EXPECT_THROW(sample_surface(TriMesh{}, 10), MeshError);
  TriMesh flat = test_support::unit_square();
  flat.vertices.col(1).setZero();
  EXPECT_THROW(sample_surface(flat, 10), MeshError);
  EXPECT_THROW(sample_surface(test_support::box_mesh(), -1), MeshError);
}

TEST(SampleOrVertices, SampleWithOrWithoutVerticesElseTheVertices) {
  const TriMesh box = test_support::box_mesh();
  const Points sample = sample_surface(box, 50, 3).points;
  EXPECT_TRUE(sample_or_vertices(box, 50, 3) == sample);
  const Points cloud = sample_or_vertices(box, 50, 3, VertexUse::kAppend);
  ASSERT_EQ(cloud.rows(), 50 + box.vertices.rows());
  EXPECT_TRUE(cloud.topRows(50) == sample);
  EXPECT_TRUE(cloud.bottomRows(box.vertices.rows()) == box.vertices);

  TriMesh faceless = box;
  faceless.faces.resize(0, 3);
  TriMesh line = box;
  line.vertices.rightCols(2).setZero();  // every face on one line: no area
  TriMesh bad_index = box;
  bad_index.faces(0, 0) = 99;
  for (const TriMesh* m : {&faceless, &line, &bad_index}) {
    for (const VertexUse use : {VertexUse::kFallbackOnly, VertexUse::kAppend}) {
      EXPECT_TRUE(sample_or_vertices(*m, 50, 3, use) == m->vertices);
    }
  }
}

}  // namespace
}  // namespace vantorel::mesh
