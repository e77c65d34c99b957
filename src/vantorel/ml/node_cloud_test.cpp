#include "vantorel/ml/node_cloud.h"

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"

namespace vantorel::ml {
namespace {

using models::Vec3;

mesh::Points cloud_points(const NodeCloud& cloud) {
  mesh::Points p(POINTS_PER_NODE, 3);
  for (int i = 0; i < POINTS_PER_NODE; ++i) {
    for (int c = 0; c < 3; ++c) p(i, c) = cloud.points[static_cast<std::size_t>(i * 3 + c)];
  }
  return p;
}

TEST(NodeCloud, SampledMeshIsCentredScaledAndSeeded) {
  const mesh::TriMesh box = test_support::box_mesh(Vec3(1.0, 2.0, 2.0), Vec3(5.0, -1.0, 3.0));
  const NodeCloud cloud = node_cloud(box, 7);
  ASSERT_EQ(cloud.points.size(), static_cast<std::size_t>(POINTS_PER_NODE) * 3);
  const mesh::Points p = cloud_points(cloud);
  EXPECT_LT(p.colwise().mean().norm(), 1e-5);
  EXPECT_LT((cloud.centre - Vec3(5.0, -1.0, 3.0)).norm(), 0.15);
  // Surface points lie inside the box: |x| <= 0.5 / 1.5 before re-centring.
  EXPECT_LE(p.col(0).cwiseAbs().maxCoeff(), (0.5 + 0.15) / 1.5);
  EXPECT_GT(p.col(1).cwiseAbs().maxCoeff(), 0.5);
  EXPECT_EQ(node_cloud(box, 7).points, cloud.points);
  EXPECT_NE(node_cloud(box, 8).points, cloud.points);
}

TEST(NodeCloud, RadiusIsHalfTheBoxDiagonal) {
  // 256 face-less vertices are taken in order, so the scale shows exactly.
  struct Case {
    Vec3 extents;
    double radius;
  };
  for (const Case& c : {Case{Vec3(1, 2, 2), 1.5}, Case{Vec3(1, 1, 1), 0.8660254}}) {
    mesh::TriMesh m;
    m.vertices = mesh::Points::Zero(POINTS_PER_NODE, 3);
    for (int i = 1; i < POINTS_PER_NODE; i += 2) m.vertices.row(i) = c.extents.transpose();
    const NodeCloud cloud = node_cloud(m, 0);
    EXPECT_LT((cloud.centre - c.extents / 2).norm(), 1e-12);
    const Vec3 first = cloud_points(cloud).row(0).transpose();
    EXPECT_LT((first * c.radius + c.extents / 2).norm(), 1e-6) << c.radius;
  }
  // A point mesh: radius 1, every point at the centre.
  mesh::TriMesh point = test_support::lone_triangle();
  point.vertices.setConstant(0.25);
  const NodeCloud at_point = node_cloud(point, 0);
  EXPECT_TRUE(cloud_points(at_point).isZero());
  EXPECT_EQ(at_point.centre, Vec3::Constant(0.25));
  // A stray vertex that no face uses is no part of the mesh's box: a unit
  // cube keeps radius sqrt(3)/2, so its surface points reach about 0.58.
  mesh::TriMesh stray = test_support::box_mesh();
  stray.vertices.conservativeResize(stray.vertices.rows() + 1, 3);
  stray.vertices.row(stray.vertices.rows() - 1) = Vec3::Constant(100.0).transpose();
  const double reach = cloud_points(node_cloud(stray, 0)).cwiseAbs().maxCoeff();
  EXPECT_GT(reach, 0.5);
  EXPECT_LT(reach, 0.7);
}

TEST(NodeCloud, VerticesEmptyAndUnsampleableMeshes) {
  mesh::TriMesh loose;
  loose.vertices = mesh::Points::Random(100, 3);
  const NodeCloud drawn = node_cloud(loose, 3);
  const auto box = mesh::Points(loose.vertices);
  const double radius = (box.colwise().maxCoeff() - box.colwise().minCoeff()).norm() / 2;
  const mesh::Points p = cloud_points(drawn);
  for (int i = 0; i < POINTS_PER_NODE; ++i) {
    const Vec3 world = p.row(i).transpose() * radius + drawn.centre;
    double best = 1e9;
    for (int v = 0; v < 100; ++v) best = std::min(best, (world - loose.vertices.row(v).transpose()).norm());
    EXPECT_LT(best, 1e-5);
  }

  const NodeCloud empty = node_cloud(mesh::TriMesh{}, 0);
  EXPECT_EQ(empty.points, std::vector<float>(static_cast<std::size_t>(POINTS_PER_NODE) * 3, 0.0F));
  EXPECT_EQ(empty.centre, Vec3::Zero());

  // A zero-area triangle cannot be sampled: its three vertices are drawn from.
  mesh::TriMesh flat = test_support::lone_triangle();
  flat.vertices << 0, 0, 0, 1, 0, 0, 2, 0, 0;
  const NodeCloud from_flat = node_cloud(flat, 1);
  const mesh::Points q = cloud_points(from_flat);  // radius 1: the box is 2 x 0 x 0
  int seen[3] = {0, 0, 0};
  for (int i = 0; i < POINTS_PER_NODE; ++i) {
    const Vec3 world = q.row(i).transpose().cast<double>() + from_flat.centre;
    const double x = std::round(world(0));
    ASSERT_LT((world - Vec3(x, 0, 0)).norm(), 1e-6);
    seen[static_cast<int>(x)] += 1;
  }
  EXPECT_TRUE(seen[0] > 0 && seen[1] > 0 && seen[2] > 0);
}


}  // namespace
}  // namespace vantorel::ml
