/*
 * Checks vertex sampling, the principal axis, the sign rule and the two snaps against point sets
 * whose answers can be worked out by hand. Grids and lines give known spreads, and rotated copies
 * of them show which results follow the model and which depend on the world axes. Most tolerance
 * cases sit just inside and just outside a limit, so a changed constant or a loosened comparison
 * shows up.
 */
#include "vantorel/orient/long_axis.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::orient {
namespace {

using models::AssemblyPart;
using models::Vec3;

double rad(double deg) { return deg * std::numbers::pi / 180.0; }

// `v` turned by `deg` degrees about `about`.
Vec3 tilted(const Vec3& v, const Vec3& about, double deg) {
  // The turn keeps the length of `v`, so a unit input can be passed straight to the functions that
  // expect one.
  return Eigen::AngleAxisd(rad(deg), about.normalized()) * v;
}

// A filled grid of points spanning the box, so spreads are known.
AssemblyPart grid_box(const Vec3& extents, double step) {
  std::vector<Vec3> pts;
  // Rounded before the cast, because a quotient such as 3 / 0.05 may fall just under 60 and lose a
  // layer. The extra one counts both end points, giving 61 along that side.
  const auto n = [&](int k) { return static_cast<int>(std::lround(extents[k] / step)) + 1; };
  for (int i = 0; i < n(0); ++i)
    for (int j = 0; j < n(1); ++j)
      for (int k = 0; k < n(2); ++k) pts.emplace_back(i * step, j * step, k * step);
  return test_support::part_from_points(pts);
}

// Each x equals the point's row number, so a sampled value tells which row it came from.
AssemblyPart points_along_x(int count) {
  std::vector<Vec3> pts;
  for (int i = 0; i < count; ++i) pts.emplace_back(i, 0.0, 0.0);
  return test_support::part_from_points(pts);
}

TEST(AllVertices, KeepsAtMostTheCapByEvenIndices) {
  EXPECT_FALSE(all_vertices({}).has_value());
  EXPECT_FALSE(all_vertices({AssemblyPart{}}).has_value());

  // A count equal to the cap takes the path that stacks the vertices whole, without thinning.
  const auto whole = all_vertices({points_along_x(40000)});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->rows(), 40000);

  // Split over two parts and an empty one between: part order is kept.
  auto a = points_along_x(20000);
  auto b = points_along_x(20001);
  // Shifts b to continue where a ends, so x runs from 0 to 40000 over the stack and still equals
  // the stacked row.
  b.mesh.vertices.col(0).array() += 20000.0;
  const auto thinned = all_vertices({a, AssemblyPart{}, b});
  ASSERT_TRUE(thinned);
  ASSERT_EQ(thinned->rows(), 40000);
  EXPECT_EQ((*thinned)(0, 0), 0.0);
  EXPECT_EQ((*thinned)(39999, 0), 40000.0);
  // ASSERT stops at the first row out of order instead of reporting thousands. A strict rise also
  // rules out a row picked twice.
  for (Eigen::Index i = 1; i < thinned->rows(); ++i) ASSERT_LT((*thinned)(i - 1, 0), (*thinned)(i, 0)) << i;
  // Exactly one index of the full range is skipped.
  EXPECT_EQ((*thinned)(39998, 0), 39998.0);
}

// The thinned sample reads each part in place: it must pick the very rows a
// sample of the stacked vertices picks, across empty parts, parts smaller
// than the step and a part ending exactly where the last index falls.
TEST(AllVertices, ThinnedSampleIsTheStackedOnesRows) {
  struct Case {
    const char* name;
    std::vector<int> sizes;  // vertex count per part, 0 for an empty part
    Eigen::Index cap;
  };
  // With 50 one-vertex parts and a cap of 7 the step is 49 / 6, about 8.17, so the rows read are
  // 0, 8, 16, 24, 32, 40 and 49, and the walk crosses several parts between samples. A cap of one
  // reads row 0 only.
  const std::vector<Case> cases = {
      {"many small parts", {7, 0, 3, 1, 0, 0, 12, 5, 9, 2, 30, 1}, 9},
      {"one vertex per part", std::vector<int>(50, 1), 7},
      {"empty first and last", {0, 100, 0, 41, 0}, 13},
      {"cap of one", {4, 4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AssemblyPart> parts;
    std::vector<Vec3> stacked;
    for (const int n : c.sizes) {
      std::vector<Vec3> pts;
      // `stacked` grows only after this loop, so x is the same for a whole part, namely the
      // stacked row of its first vertex, and y tells the rows within it apart. No two vertices of
      // a case are equal, so a wrong row cannot match by chance.
      for (int i = 0; i < n; ++i) pts.emplace_back(static_cast<double>(stacked.size()), 0.5 * i, -1.0 * n);
      stacked.insert(stacked.end(), pts.begin(), pts.end());
      parts.push_back(n ? test_support::part_from_points(pts) : AssemblyPart{});
    }
    const auto sample = all_vertices(parts, c.cap);
    ASSERT_TRUE(sample);
    ASSERT_EQ(sample->rows(), c.cap);
    const auto m = static_cast<Eigen::Index>(stacked.size());
    // The index rule is written out again, so that the comparison tests the walk over the parts
    // against plain indexing into the stack.
    const double step = c.cap > 1 ? static_cast<double>(m - 1) / static_cast<double>(c.cap - 1) : 0.0;
    for (Eigen::Index i = 0; i < c.cap; ++i) {
      const Eigen::Index idx =
          (i == c.cap - 1 && c.cap > 1) ? m - 1 : static_cast<Eigen::Index>(static_cast<double>(i) * step);
      EXPECT_EQ(Vec3(sample->row(i).transpose()), stacked[static_cast<std::size_t>(idx)]) << i;
    }
  }
}

TEST(PrincipalLongAxis, AxisAndElongation) {
  const auto bar = principal_long_axis({grid_box(Vec3(3, 1, 1), 0.05)});
  ASSERT_TRUE(bar);
  // The absolute value is needed because an eigenvector's sign is arbitrary.
  EXPECT_NEAR(std::abs(bar->axis.x()), 1.0, 1e-9);
  EXPECT_NEAR(bar->axis.norm(), 1.0, 1e-12);
  // The tolerance is wide because a grid's variance goes with n * n - 1, not with the side length
  // squared: 61 points against 21 give sqrt(3720 / 440), about 2.91, rather than 3.
  EXPECT_NEAR(bar->elongation, 3.0, 0.1);

  // A cube has no preferred direction, so only its elongation is checked.
  const auto cube = principal_long_axis({grid_box(Vec3(1, 1, 1), 0.1)});
  ASSERT_TRUE(cube);
  EXPECT_NEAR(cube->elongation, 1.0, 1e-9);

  // The same bar turned off the world axes keeps its axis and elongation.
  auto turned = grid_box(Vec3(3, 1, 1), 0.05);
  const Eigen::Matrix3d R = Eigen::AngleAxisd(0.7, Vec3(1, 2, 3).normalized()).toRotationMatrix();
  // Vertices are rows, so multiplying by the transpose on the right applies R to each point.
  turned.mesh.vertices = turned.mesh.vertices * R.transpose();
  const auto tb = principal_long_axis({turned});
  ASSERT_TRUE(tb);
  EXPECT_NEAR(std::abs(tb->axis.dot(R * Vec3::UnitX())), 1.0, 1e-9);
  EXPECT_NEAR(tb->elongation, bar->elongation, 1e-9);
}

TEST(PrincipalLongAxis, DegenerateSamples) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto line = principal_long_axis({points_along_x(10)});
  ASSERT_TRUE(line);
  EXPECT_NEAR(std::abs(line->axis.x()), 1.0, 1e-12);
  EXPECT_EQ(line->elongation, inf);

  // Coincident points have zero covariance: the second spread is 0, so the elongation is infinite,
  // yet an axis is still returned.
  const auto point =
      principal_long_axis({test_support::part_from_points({Vec3(1, 2, 3), Vec3(1, 2, 3), Vec3(1, 2, 3)})});
  ASSERT_TRUE(point);
  EXPECT_EQ(point->elongation, inf);

  EXPECT_FALSE(principal_long_axis({test_support::part_from_points({Vec3(0, 0, 0), Vec3(1, 0, 0)})}));
  EXPECT_FALSE(principal_long_axis({AssemblyPart{}}));
  auto bad = grid_box(Vec3(1, 1, 1), 0.5);
  // One bad coordinate reaches the covariance through the mean, so NaN and infinity are both
  // refused there.
  bad.mesh.vertices(3, 1) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(principal_long_axis({bad}));
  bad.mesh.vertices(3, 1) = inf;
  EXPECT_FALSE(principal_long_axis({bad}));
}

TEST(OrientLongAxisSign, DominantComponentMadePositive) {
  struct Case {
    Vec3 in, out;
  };
  // The whole vector is negated, not just its dominant component: (0.1, -0.9, 0.3) becomes (-0.1,
  // 0.9, -0.3).
  const Case cases[] = {
      {Vec3(0.1, -0.9, 0.3), Vec3(-0.1, 0.9, -0.3)}, {Vec3(0.6, 0.2, 0.6), Vec3(0.6, 0.2, 0.6)},
      {Vec3(-0.6, 0.2, 0.6), Vec3(0.6, -0.2, -0.6)},  // tie: x decides
      {Vec3(0.0, 0.5, -0.5), Vec3(0.0, 0.5, -0.5)},   // tie: y decides
      {Vec3(0.0, 0.0, -1.0), Vec3(0.0, 0.0, 1.0)},   {Vec3(0.0, 0.0, 0.0), Vec3(0.0, 0.0, 0.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.transpose());
    EXPECT_EQ(orient_long_axis_sign({}, c.in), c.out);
  }
}

TEST(AssemblyAxisAligned, ThreeDegreeTest) {
  // Three different side lengths keep the three moments apart. With two equal sides the principal
  // axes in that plane would be arbitrary and the angle test would mean nothing.
  const auto box = test_support::make_part("b", test_support::subdivided_box_mesh(Vec3(3, 2, 1), 2));
  EXPECT_TRUE(assembly_axis_aligned({box}));
  // Turning about Z tilts two of the principal axes by the full angle and leaves the third on Z,
  // so 2 and 5 degrees fall either side of the default limit of 3.
  for (const auto& [deg, aligned] : {std::pair{2.0, true}, std::pair{5.0, false}}) {
    SCOPED_TRACE(deg);
    auto turned = box;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(rad(deg), Vec3::UnitZ()).toRotationMatrix();
    turned.mesh.vertices = box.mesh.vertices * R.transpose();
    EXPECT_EQ(assembly_axis_aligned({turned}), aligned);
  }
  EXPECT_FALSE(assembly_axis_aligned({}));
  EXPECT_FALSE(assembly_axis_aligned({test_support::part_from_points({Vec3(0, 0, 0), Vec3(1, 0, 0)})}));
}

TEST(SnapUpIfAxisAligned, FifteenDegreesOnAlignedModelsOnly) {
  const auto box = test_support::make_part("b", test_support::subdivided_box_mesh(Vec3(3, 2, 1), 2));
  // Five degrees is past the alignment limit, so this copy of the box switches snapping off.
  auto tilted_box = box;
  const Eigen::Matrix3d R = Eigen::AngleAxisd(rad(5.0), Vec3::UnitZ()).toRotationMatrix();
  tilted_box.mesh.vertices = box.mesh.vertices * R.transpose();
  struct Case {
    Vec3 up, aligned_result;
  };
  const Vec3 z10 = tilted(Vec3::UnitZ(), Vec3::UnitX(), 10.0);
  const Vec3 my10 = tilted(-Vec3::UnitY(), Vec3::UnitZ(), 10.0);
  const Vec3 z20 = tilted(Vec3::UnitZ(), Vec3::UnitX(), 20.0);
  // The three directions are one inside the 15 degree limit, one inside it around a negative axis,
  // which must keep its sign, and one outside it.
  const Case cases[] = {{z10, Vec3::UnitZ()}, {my10, -Vec3::UnitY()}, {z20, z20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.up.transpose());
    EXPECT_EQ(snap_up_if_axis_aligned(c.up, {box}), c.aligned_result);
    // Even the directions 10 degrees from an axis must come back unchanged, and exactly so,
    // because the function returns before computing anything from `up`.
    EXPECT_EQ(snap_up_if_axis_aligned(c.up, {tilted_box}), c.up);
  }
}

TEST(SnapToCanonical, StrictlyWithinTolerance) {
  struct Case {
    Vec3 up;
    double tol;
    Vec3 out;
  };
  const Vec3 y19 = tilted(Vec3::UnitY(), Vec3::UnitX(), 1.9);
  // Scaled by 3 so that the miss also shows the result being normalised, not handed back as given.
  const Vec3 y21 = tilted(Vec3::UnitY(), Vec3::UnitX(), 2.1) * 3.0;
  // The pairs at 1.9 and 2.1, 17.9 and 18.1, and 24 and 26 degrees bracket tolerances of 2, 18 and
  // 25. The zero vector has no direction and is returned before the division by its norm.
  const Case cases[] = {
      {Vec3(0, 0, 0), 18.0, Vec3(0, 0, 0)},
      {Vec3(0.1, 0.0, 5.0), 18.0, Vec3(0, 0, 1)},
      {Vec3(1, 1, 0), 18.0, Vec3(1, 1, 0).normalized()},
      {tilted(Vec3::UnitZ(), Vec3::UnitY(), 17.9), 18.0, Vec3(0, 0, 1)},
      {tilted(Vec3::UnitZ(), Vec3::UnitY(), 18.1), 18.0, tilted(Vec3::UnitZ(), Vec3::UnitY(), 18.1)},
      {y19, 2.0, Vec3(0, 1, 0)},
      {y21, 2.0, y21.normalized()},
      {Vec3(0, 0, -2), 2.0, Vec3(0, 0, -1)},
      {tilted(-Vec3::UnitX(), Vec3::UnitZ(), 24.0), 25.0, Vec3(-1, 0, 0)},
      {tilted(-Vec3::UnitX(), Vec3::UnitZ(), 26.0), 25.0, tilted(-Vec3::UnitX(), Vec3::UnitZ(), 26.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.up.transpose() << " tol " << c.tol);
    const Vec3 got = snap_to_canonical(c.up, c.tol);
    EXPECT_LT((got - c.out).norm(), 1e-12) << got.transpose();
  }
  EXPECT_EQ(snap_to_canonical(Vec3(1, 1, 0), 18.0), snap_to_canonical(Vec3(1, 1, 0)));
}

}  // namespace
}  // namespace vantorel::orient
