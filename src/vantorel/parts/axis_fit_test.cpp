/*
 * Checks the cylinder-face axis fit from its building blocks up to the combined average, then the
 * principal axes of meshes and the snapping of a direction to them. The fit cases use hand-built
 * faces, mostly around Z, whose answers can be worked out on paper. The principal-axis cases use
 * small meshes and point sets, and expect_axes compares directions up to sign, while the snapping
 * cases insist that the sign is kept.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <numbers>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/parts/axis_fit.h"
#include "vantorel/parts/principal_axes.h"

namespace vantorel::parts {
namespace {

using models::CylinderFeature;
using models::Vec3;
using models::Vertices;

constexpr double kDeg = std::numbers::pi / 180.0;

// Unit direction `deg` degrees from +Z, tilted towards +X.
Vec3 tilted(double deg) { return Vec3(std::sin(deg * kDeg), 0.0, std::cos(deg * kDeg)); }

// The 0.01 is the same for every face; neither the alignment nor the fit reads that field.
CylinderFeature cyl(Vec3 origin, Vec3 dir, double area = 1.0) { return {origin, dir, 0.01, area}; }

// Comparing with <= makes a NaN difference fail, and a tolerance of 0 demands equal values.
void expect_vec(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  EXPECT_TRUE((got - want).norm() <= tol) << "got " << got.transpose() << ", want " << want.transpose();
}

TEST(AxisFit, Unit) {
  // The norm is exactly 5, so the quotients are the doubles nearest 0.6 and 0.8 and a tolerance of
  // 0 can hold.
  expect_vec(unit(Vec3(3, 4, 0)), Vec3(0.6, 0.8, 0), 0.0);
  EXPECT_EQ(unit(Vec3::Zero()), Vec3::Zero());
  EXPECT_EQ(unit(Vec3(1e-12, 0, 0)), Vec3(1e-12, 0, 0));  // norm exactly 1e-12 stays undivided
  EXPECT_EQ(unit(Vec3(2e-12, 0, 0)), Vec3(1, 0, 0));
  EXPECT_TRUE(std::isnan(unit(Vec3(std::nan(""), 1, 0))[0]));
  // A caller may lower the floor to divide any non-zero vector.
  EXPECT_EQ(unit(Vec3(1e-12, 0, 0), 0.0), Vec3(1, 0, 0));
  // Even with a floor of 0 the zero vector fails the strict comparison, so nothing is divided by
  // zero.
  EXPECT_EQ(unit(Vec3::Zero(), 0.0), Vec3::Zero());
}

TEST(AxisFit, UnitIfUsableDropsTinyAndNanDirections) {
  struct Case {
    Vec3 v;
    std::optional<Vec3> want;
  };
  // The 2e-9 and 1e-9 rows sit just above and on the default floor of 1e-9. An infinite norm
  // passes that floor and is refused by the finiteness check instead.
  const Case cases[] = {
      {Vec3(0, 0, 2), Vec3(0, 0, 1)},
      {Vec3(2e-9, 0, 0), Vec3(1, 0, 0)},
      {Vec3(1e-9, 0, 0), std::nullopt},  // the floor itself is unusable
      {Vec3::Zero(), std::nullopt},
      {Vec3(std::nan(""), 1, 0), std::nullopt},
      {Vec3(std::numeric_limits<double>::infinity(), 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.v.transpose());
    EXPECT_EQ(unit_if_usable(c.v), c.want);
  }
}

TEST(AxisFit, AlignedDirs) {
  const detail::AlignedDirs a = detail::aligned_dirs(
      {cyl(Vec3(1, 2, 3), Vec3(0, 0, -2), 0.5), cyl(Vec3::Zero(), Vec3(1, 0, 0), 0.0)}, Vec3(0, 0, 1));
  ASSERT_EQ(a.dirs.size(), 2u);
  // (0, 0, -2) is scaled to unit length and then flipped, because its dot product with the seed is
  // negative.
  EXPECT_EQ(a.dirs[0], Vec3(0, 0, 1));
  EXPECT_EQ(a.dirs[1], Vec3(1, 0, 0));  // perpendicular keeps its sign
  // The area of 0 is raised to 1e-12, which keeps the weight sum that average_axis divides by
  // above zero.
  EXPECT_EQ(a.areas, (std::vector<double>{0.5, 1e-12}));
  EXPECT_EQ(a.origins[0], Vec3(1, 2, 3));
}

TEST(AxisFit, TotalLeastSquaresDirection) {
  // The product d d^T is the same for d and -d, so the seed alone decides that (0, 0, -1) comes
  // back as +Z.
  expect_vec(detail::tls_axis({Vec3(0, 0, -1)}, {2.0}, Vec3(0, 0, 1)), Vec3(0, 0, 1));
  // Two directions 10 degrees apart: the bisector with equal weights, nearer
  // the heavier face otherwise.
  const Vec3 a = tilted(0.0);
  const Vec3 b = tilted(10.0);
  expect_vec(detail::tls_axis({a, b}, {1.0, 1.0}, a), tilted(5.0));
  // With weights 1 and 3 the axis lands about 7.5 degrees from a and 2.5 degrees from b.
  const Vec3 heavy_b = detail::tls_axis({a, b}, {1.0, 3.0}, a);
  EXPECT_GT(heavy_b.dot(b), heavy_b.dot(a));
  EXPECT_NEAR(heavy_b.norm(), 1.0, 1e-12);
  // A failed decomposition leaves the seed as given.
  EXPECT_EQ(detail::tls_axis({a}, {std::nan("")}, Vec3(0, 0, 2)), Vec3(0, 0, 2));
}

TEST(AxisFit, AverageAxis) {
  // The seed is neither of unit length nor pointing up: the fitted axis must come back normalised
  // and still point down.
  const CylinderFeature seed = cyl(Vec3(0.1, 0.2, 0.3), Vec3(0, 0, -4));
  {
    SCOPED_TRACE("seed alone, and the empty list");
    for (const auto& list : {std::vector<CylinderFeature>{seed}, std::vector<CylinderFeature>{}}) {
      const AxisFit fit = average_axis(list, seed);
      expect_vec(fit.axis, Vec3(0, 0, -1));
      expect_vec(fit.origin, Vec3(0.1, 0.2, 0.3));
    }
  }
  {
    SCOPED_TRACE("area-weighted origin");
    const CylinderFeature a = cyl(Vec3::Zero(), Vec3(0, 0, 1), 1.0);
    const CylinderFeature b = cyl(Vec3(0, 0, 0.1), Vec3(0, 0, 1), 3.0);
    // (1 * 0 + 3 * 0.1) / 4 = 0.075 along Z.
    expect_vec(average_axis({a, b}, a).origin, Vec3(0, 0, 0.075));
  }
  {
    SCOPED_TRACE("the 20 degree face is dropped, the 11 degree face kept");
    const CylinderFeature s = cyl(Vec3::Zero(), Vec3(0, 0, 1), 1.0);
    const CylinderFeature far = cyl(Vec3(1, 0, 0), tilted(20.0), 1.0);
    const CylinderFeature near = cyl(Vec3(0, 1, 0), tilted(11.0), 1.0);
    const AxisFit fit = average_axis({s, far, near}, s);
    // Had the far face counted, the mean origin would be (1/3, 1/3, 0); the faces s and near alone
    // give (0, 0.5, 0).
    expect_vec(fit.origin, Vec3(0, 0.5, 0));
    expect_vec(fit.axis, detail::tls_axis({Vec3(0, 0, 1), tilted(11.0)}, {1.0, 1.0}, Vec3(0, 0, 1)));
  }
  {
    SCOPED_TRACE("every face an outlier: all of them count");
    const CylinderFeature s = cyl(Vec3::Zero(), Vec3(0, 0, 1), 1.0);
    const CylinderFeature f1 = cyl(Vec3(1, 0, 0), Vec3(1, 0, 0), 1.0);
    const CylinderFeature f2 = cyl(Vec3(0, 1, 0), Vec3(0, -1, 0.1), 3.0);
    const AxisFit fit = average_axis({f1, f2}, s);
    // f1 is 90 degrees and f2 about 84 degrees off the seed, and neither matches its direction, so
    // the fit falls back to both: X is 1 / 4 and Y is 3 / 4.
    expect_vec(fit.origin, Vec3(0.25, 0.75, 0));
    const detail::AlignedDirs aligned = detail::aligned_dirs({f1, f2}, Vec3(0, 0, 1));
    expect_vec(fit.axis, detail::tls_axis(aligned.dirs, aligned.areas, Vec3(0, 0, 1)));
  }
}

// ---------------------------------------------------------------------------

models::PartMesh part_mesh(const mesh::TriMesh& m) {
  return test_support::make_part("p", m).mesh;
}

// Order matters but sign does not, since an axis and its opposite describe the same line; hence
// the absolute dot product. The size assertion comes first because it leaves this helper before an
// index could run past `want`.
void expect_axes(const std::vector<Vec3>& got, const std::vector<Vec3>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(std::abs(got[i].dot(want[i])), 1.0, 1e-9);
    EXPECT_NEAR(got[i].norm(), 1.0, 1e-12);
  }
}

TEST(PrincipalAxes, BoxClosedAndAsSoup) {
  // Edges of 3, 2 and 1 tell the three directions apart, so the expected order is fixed for the
  // closed box and for its loose triangles alike.
  const std::vector<Vec3> xyz = {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
  expect_axes(principal_axes(part_mesh(test_support::box_mesh(Vec3(3, 2, 1)))), xyz);
  expect_axes(principal_axes(part_mesh(test_support::triangle_soup(test_support::box_mesh(Vec3(3, 2, 1))))), xyz);
}

TEST(PrincipalAxes, FlatAndTinyParts) {
  // A flat 4 x 1 rectangle has no hull: the vertex directions decide.
  mesh::TriMesh rect;
  rect.vertices.resize(4, 3);
  rect.vertices << 0, 0, 0, 4, 0, 0, 4, 1, 0, 0, 1, 0;
  rect.faces.resize(2, 3);
  rect.faces << 0, 1, 2, 0, 2, 3;
  expect_axes(principal_axes(part_mesh(rect)), {Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()});

  models::PartMesh two_points;
  two_points.vertices.resize(2, 3);
  two_points.vertices << 0, 0, 0, 1, 0, 0;
  EXPECT_TRUE(principal_axes(two_points).empty());
  const Vec3 axis(0, 0, 1);
  // Without principal axes there is nothing to snap to, so the axis must come back exactly as
  // given.
  EXPECT_EQ(detail::snap_to_principal(axis, two_points), axis);
}

TEST(PrincipalAxes, VertexPcaRefusals) {
  Vertices two(2, 3);
  two << 0, 0, 0, 1, 1, 1;
  EXPECT_TRUE(detail::vertex_pca_axes(two).empty());
  Vertices with_nan(3, 3);
  with_nan << 0, 0, 0, 1, 0, 0, 0, std::nan(""), 0;
  EXPECT_TRUE(detail::vertex_pca_axes(with_nan).empty());
  Vertices line(3, 3);
  line << 0, 0, 0, 1, 0, 0, 2, 0, 0;
  // Collinear points are not refused. Only the first axis is determined by them, as the other two
  // may be any perpendicular pair, so only the first is compared.
  const std::vector<Vec3> axes = detail::vertex_pca_axes(line);
  ASSERT_EQ(axes.size(), 3u);
  expect_vec(axes[0], Vec3::UnitX());
}

TEST(PrincipalAxes, SnapWithinThreeDegreesKeepingTheSign) {
  const models::PartMesh box = part_mesh(test_support::box_mesh(Vec3(3, 2, 1)));
  auto about_y = [](double deg, const Vec3& v) { return Vec3(Eigen::AngleAxisd(deg * kDeg, Vec3::UnitY()) * v); };
  struct Case {
    const char* name;
    Vec3 axis;
    std::optional<Vec3> snapped;  // nullopt: unchanged
  };
  // 2.9 and 4.9 degrees lie on either side of the three-degree limit, and the -X row shows that a
  // snap must not flip the direction.
  const Case cases[] = {
      {"2.9 degrees from +X", about_y(2.9, Vec3::UnitX()), Vec3::UnitX()},
      {"2.9 degrees from -X", about_y(2.9, -Vec3::UnitX()), -Vec3::UnitX()},
      {"4.9 degrees from +X", about_y(4.9, Vec3::UnitX()), std::nullopt},
      {"45 degrees between X and Y", Vec3(1, 1, 0).normalized(), std::nullopt},
      {"NaN axis", Vec3(std::nan(""), 0, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vec3 got = detail::snap_to_principal(c.axis, box);
    if (c.snapped) {
      expect_vec(got, *c.snapped, 1e-9);
    } else if (c.axis.hasNaN()) {
      // NaN compares unequal to itself, so this row cannot use the equality check below.
      EXPECT_TRUE(got.hasNaN());
    } else {
      EXPECT_EQ(got, c.axis);
    }
  }
}

}  // namespace
}  // namespace vantorel::parts
