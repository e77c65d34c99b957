#include <cmath>
#include <limits>
#include <numbers>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/joints/geometric.h"

namespace vantorel::joints::detail {
namespace {

using mesh::Points;
using mesh::TriMesh;
using models::Vec3;

constexpr double kInf = std::numeric_limits<double>::infinity();

// `count` points evenly round a circle of `radius` about Z at height z.
Points circle(double radius, int count, double z = 0.0) {
  Points p(count, 3);
  for (int i = 0; i < count; ++i) {
    const double t = 2.0 * std::numbers::pi * i / count;
    p.row(i) << radius * std::cos(t), radius * std::sin(t), z;
  }
  return p;
}

TriMesh vertices_only(const Points& points) {
  TriMesh m;
  m.vertices = points;
  return m;
}

TEST(SymmetryTests, Normalize) {
  EXPECT_FALSE(normalize(Vec3::Zero()));
  EXPECT_FALSE(normalize(Vec3(9.9e-10, 0, 0)));
  EXPECT_EQ(*normalize(Vec3(1e-09, 0, 0)), Vec3(1, 0, 0));  // exactly 1e-09 is scaled
  EXPECT_EQ(*normalize(Vec3(0, 3, 4)), Vec3(0, 0.6, 0.8));
}

TEST(SymmetryTests, BoundingRadius) {
  EXPECT_DOUBLE_EQ(bounding_radius(test_support::box_mesh(Vec3(2, 2, 1))), 1.5);
  EXPECT_EQ(bounding_radius(test_support::box_mesh(Vec3::Zero())), 1.0);
  EXPECT_EQ(bounding_radius(TriMesh{}), 1.0);
  // Without faces the vertices are measured.
  EXPECT_DOUBLE_EQ(bounding_radius(vertices_only(circle(1.0, 4))), std::sqrt(2.0));
}

TEST(SymmetryTests, SampleFallsBackToVertices) {
  const Points ring = circle(1.0, 7);
  EXPECT_TRUE(models::same_array(surface_sample(vertices_only(ring), 400), ring));
  const TriMesh box = test_support::box_mesh(Vec3(1, 2, 3));
  const Points a = surface_sample(box, 400);
  EXPECT_EQ(a.rows(), 400);
  EXPECT_TRUE(models::same_array(a, surface_sample(box, 400)));
}

TEST(SymmetryTests, ResidualOnConstructedPointSets) {
  // A ring every 5 degrees maps onto itself under each trial angle.
  const SurfaceTree ring_tree(circle(1.0, 72));
  const Points ring = circle(1.0, 72);
  EXPECT_NEAR(symmetry_residual(ring_tree, Vec3(0, 0, 1), Vec3::Zero(), ring, 1.0), 0.0, 1e-12);
  EXPECT_NEAR(symmetry_residual(ring_tree, Vec3(0, 0, -3), Vec3::Zero(), ring, 1.0), 0.0, 1e-12);
  // Off-centre, or about another axis, it does not.
  EXPECT_GT(symmetry_residual(ring_tree, Vec3(0, 0, 1), Vec3(0.3, 0, 0), ring, 1.0), 0.1);
  EXPECT_GT(symmetry_residual(ring_tree, Vec3(1, 0, 0), Vec3::Zero(), ring, 1.0), 0.1);
  // A square of four points has quarter-turn symmetry only: the worst
  // angle (50 degrees) leaves each point sqrt(2 - 2 cos 40deg) from the
  // nearest corner; the radius scales the value.
  const Points square = circle(1.0, 4);
  const SurfaceTree square_tree(square);
  const double expected = std::sqrt(2.0 - 2.0 * std::cos(40.0 * std::numbers::pi / 180.0));
  EXPECT_NEAR(symmetry_residual(square_tree, Vec3(0, 0, 1), Vec3::Zero(), square, 1.0), expected, 1e-12);
  EXPECT_NEAR(symmetry_residual(square_tree, Vec3(0, 0, 1), Vec3::Zero(), square, 2.0), expected / 2.0, 1e-12);
  // Degenerate scale or points.
  EXPECT_EQ(symmetry_residual(ring_tree, Vec3(0, 0, 1), Vec3::Zero(), ring, 0.0), kInf);
  EXPECT_EQ(symmetry_residual(ring_tree, Vec3(0, 0, 1), Vec3::Zero(), ring, -1.0), kInf);
  EXPECT_EQ(symmetry_residual(ring_tree, Vec3(0, 0, 1), Vec3::Zero(), Points(0, 3), 1.0), kInf);
}

// With a tolerance the turning stops at the first angle past it: that
// angle's value, above the tolerance as the full worst is; within it, the
// full worst. The square's angles leave 25, 40, 25 and 20 degrees to the
// nearest corner.
TEST(SymmetryTests, ResidualStopsPastTheTolerance) {
  const Points square = circle(1.0, 4);
  const SurfaceTree tree(square);
  const auto chord = [](double deg) { return std::sqrt(2.0 - 2.0 * std::cos(deg * std::numbers::pi / 180.0)); };
  const struct {
    double stop_above;
    double expected;
  } cases[] = {{0.1, chord(25.0)}, {0.5, chord(40.0)}, {1.0, chord(40.0)}, {kInf, chord(40.0)},
               // A worst equal to the tolerance is still within it, and a
               // later angle goes past: the first angle's value, to the bit.
               {symmetry_residual(tree, Vec3(0, 0, 1), Vec3::Zero(), square, 1.0, 0.0), chord(40.0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stop_above);
    const double value = symmetry_residual(tree, Vec3(0, 0, 1), Vec3::Zero(), square, 1.0, c.stop_above);
    EXPECT_NEAR(value, c.expected, 1e-12);
    const double full = symmetry_residual(tree, Vec3(0, 0, 1), Vec3::Zero(), square, 1.0);
    EXPECT_EQ(value <= c.stop_above, full <= c.stop_above);
  }
}

TEST(SymmetryTests, WholePartAxisEigenvalueCases) {
  // A turned frame, so the eigenvectors are not the world axes.
  const Eigen::Matrix3d turned =
      (Eigen::AngleAxisd(0.4, Vec3(1, 2, 3).normalized()) * Eigen::AngleAxisd(1.1, Vec3::UnitX())).toRotationMatrix();
  const Eigen::Matrix3d aligned = Eigen::Matrix3d::Identity();
  struct Case {
    const char* name;
    Eigen::Matrix3d frame;
    Vec3 moments;
    std::optional<int> axis;  // column of `frame` expected, nullopt for no candidate
    double score;
  };
  const Case cases[] = {
      {"disc (1, 1, 2)", turned, Vec3(1, 1, 2), 2, 1.0},
      {"rod (1, 2, 2)", turned, Vec3(1, 2, 2), 0, 1.0},
      {"gap 0.075 of the largest", turned, Vec3(2.0, 2.3, 4.0), 2, 0.5},
      {"three distinct moments", turned, Vec3(1, 2, 3), std::nullopt, 0.0},
      // Exactly on the tolerance needs exact arithmetic: world-aligned.
      {"gap exactly the tolerance", aligned, Vec3(0.0, 0.15, 1.0), 2, 0.0},
      {"gap just above the tolerance", aligned, Vec3(0.0, std::nextafter(0.15, 1.0), 1.0), std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = whole_part_axis_from_inertia(c.frame * c.moments.asDiagonal() * c.frame.transpose());
    ASSERT_EQ(got.has_value(), c.axis.has_value());
    if (!got) continue;
    EXPECT_NEAR(std::abs(got->axis.dot(c.frame.col(*c.axis))), 1.0, 1e-9);
    EXPECT_NEAR(got->moment_score, c.score, 1e-9);
  }
  // Equal moments (sphere, cube) and the zero tensor: the largest-moment
  // eigenvector with a full score.
  for (const Eigen::Matrix3d& tensor :
       {Eigen::Matrix3d(Eigen::Matrix3d::Identity()), Eigen::Matrix3d(Eigen::Matrix3d::Zero())}) {
    const auto got = whole_part_axis_from_inertia(tensor);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->moment_score, 1.0);
    EXPECT_NEAR(got->axis.norm(), 1.0, 1e-12);
  }
  Eigen::Matrix3d bad = Eigen::Matrix3d::Identity();
  bad(0, 1) = bad(1, 0) = std::nan("");
  EXPECT_FALSE(whole_part_axis_from_inertia(bad));
}

TEST(SymmetryTests, SquareBarOffersItsLongAxis) {
  const auto got = whole_part_axis(test_support::box_mesh(Vec3(1, 1, 4)));
  ASSERT_TRUE(got);
  EXPECT_NEAR(std::abs(got->axis.z()), 1.0, 1e-9);
  EXPECT_NEAR(got->moment_score, 1.0, 1e-9);
}

// 12 points round the origin, close to the contact point, and four far away.
Points cluster_and_outliers(int outliers) {
  Points p(12 + outliers, 3);
  p.topRows(12) = circle(1.0, 12);
  p.topRows(12).col(0) *= 2.0;  // an ellipse: clearly not circular
  for (int i = 0; i < outliers; ++i) p.row(12 + i) << 50.0 + i, 50.0, 50.0;
  return p;
}

TEST(SymmetryTests, LocalAxisNeedsSixteenSamples) {
  const Vec3 contact(0.0, 0.0, 0.1);
  {
    const TriMesh m = vertices_only(cluster_and_outliers(3));  // 15 points
    const SurfaceTree tree = surface_tree(m);
    EXPECT_FALSE(local_axis(m, contact, tree));
  }
  {
    const TriMesh m = vertices_only(cluster_and_outliers(4));  // 16 points: 12 neighbours
    const SurfaceTree tree = surface_tree(m);
    const auto got = local_axis(m, contact, tree);
    ASSERT_TRUE(got);
    // The far points are not in the neighbourhood: its centroid is the
    // ellipse's centre, and the ellipse is too far from a circle to be tested.
    EXPECT_NEAR(got->center.norm(), 0.0, 1e-12);
    EXPECT_GT(got->cv, kLocalCvTol);
  }
}

// A ring of 72 points (every 5 degrees) round the origin and a bar of 256
// points further out: 328 points, so the neighbourhood (72 points) is the
// whole ring. Without faces the vertices stand in for every sample.
TriMesh ring_and_bar() {
  Points p(328, 3);
  p.topRows(72) = circle(1.0, 72);
  for (int i = 0; i < 256; ++i) p.row(72 + i) << 2.0 + 0.01 * i, 0.0, 0.0;
  return vertices_only(p);
}

TEST(SymmetryTests, LocalAxisOfAFullRing) {
  const TriMesh m = ring_and_bar();
  const SurfaceTree tree = surface_tree(m);
  const auto got = local_axis(m, Vec3::Zero(), tree);
  ASSERT_TRUE(got);
  EXPECT_NEAR(std::abs(got->axis.z()), 1.0, 1e-12);
  EXPECT_NEAR(got->cv, 0.0, 1e-12);
  EXPECT_NEAR(got->center.norm(), 0.0, 1e-12);
}

TEST(SymmetryTests, LocalAxisOfAHalfRing) {
  // 12 points evenly over half a circle, and four far away: the axis line
  // runs through the half ring's centroid, off the circle's centre, so the
  // radial distances vary (cv about 0.33) and the candidate comes back
  // untested.
  Points p(16, 3);
  for (int i = 0; i < 12; ++i) {
    const double t = std::numbers::pi * i / 11.0;
    p.row(i) << std::cos(t), std::sin(t), 0.0;
  }
  for (int i = 0; i < 4; ++i) p.row(12 + i) << 50.0 + i, 50.0, 50.0;
  const TriMesh m = vertices_only(p);
  const SurfaceTree tree = surface_tree(m);
  const auto got = local_axis(m, Vec3::Zero(), tree);
  ASSERT_TRUE(got);
  EXPECT_NEAR(std::abs(got->axis.z()), 1.0, 1e-12);
  EXPECT_NEAR(got->cv, 0.328248322732242, 1e-9);
}

TEST(SymmetryTests, LocalAxisOfASampledCollar) {
  // The contact point at the centre of a thin collar: the neighbourhood is
  // a band of its bore and its best axis is the collar's. With 88 random
  // points the band's centroid strays from the bore's axis by a few per cent
  // of the radius, which shows in the cv.
  const TriMesh collar = test_support::tube_mesh(1.0, 1.05, 0.3, 96);
  const SurfaceTree tree = surface_tree(collar);
  const auto got = local_axis(collar, Vec3::Zero(), tree);
  ASSERT_TRUE(got);
  EXPECT_NEAR(std::abs(got->axis.z()), 1.0, 1e-3);
  EXPECT_LT(got->cv, 0.2);
}

TEST(SymmetryTests, LocalAxisConfirmation) {
  // The full ring passes; the same ring checked against a tree of a square
  // outline does not confirm.
  const TriMesh m = ring_and_bar();
  const SurfaceTree square_tree(circle(1.0, 4));
  EXPECT_FALSE(local_axis(m, Vec3::Zero(), square_tree));
}

}  // namespace
}  // namespace vantorel::joints::detail
