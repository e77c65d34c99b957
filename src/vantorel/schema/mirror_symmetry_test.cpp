#include "vantorel/schema/mirror_symmetry.h"

#include <gtest/gtest.h>

namespace vantorel::schema {
namespace {

Centroids rows(const std::vector<models::Vec3>& points) {
  Centroids c(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) c.row(static_cast<Eigen::Index>(i)) = points[i].transpose();
  return c;
}

double box_diag(const Centroids& c) { return (c.colwise().maxCoeff() - c.colwise().minCoeff()).norm(); }

// Torso, two arms and two legs, all in the plane y = 0.
const std::vector<models::Vec3> kFigure = {{0, 0, 0}, {-1, 0, 1}, {1, 0, 1}, {-0.5, 0, -1}, {0.5, 0, -1}};

TEST(Symmetry, FractionsAreTheTunedValues) {
  EXPECT_EQ(CENTRAL_FRAC, 0.18);
  EXPECT_EQ(PAIR_TOL_FRAC, 0.04);
  EXPECT_EQ(MIN_PAIRED_FRAC, 0.3);
  EXPECT_EQ(MIN_LIMB_SPAN_FRAC, 0.15);
}

TEST(MirrorAxis, FindsThePlaneThatPairsTheLimbs) {
  const Centroids c = rows(kFigure);
  // x pairs all four limbs; y has every part on its plane; z reflects each
  // arm 0.5 from the nearest leg, beyond the tolerance of about 0.113.
  EXPECT_EQ(mirror_axis(c, box_diag(c)), (MirrorPlane{0, 0.0}));
  // Symmetric about both x and y: the earlier axis wins the tie.
  const Centroids quad = rows({{0, 0, 0}, {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}});
  EXPECT_EQ(mirror_axis(quad, box_diag(quad)), (MirrorPlane{0, 0.0}));
}

TEST(MirrorAxis, UnusableInputGivesNone) {
  const Centroids three = rows({{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}});
  EXPECT_FALSE(mirror_axis(three, 10.0));
  EXPECT_FALSE(mirror_axis(rows(kFigure), 0.0));
  EXPECT_FALSE(mirror_axis(rows(kFigure), -1.0));
  // No reflection lands near anything across any plane.
  const Centroids scattered = rows({{0, 0, 0}, {1, 0.3, 0.1}, {-0.7, -0.6, 0.4}, {0.2, 0.9, -0.8}, {-0.4, 0.1, 1}});
  EXPECT_FALSE(mirror_axis(scattered, box_diag(scattered)));
}

TEST(MirrorAxis, TwinAtExactlyTheToleranceIsNoTwin) {
  // diag 12.5 makes the tolerance 0.5; the right arm sits 0.5 off the left
  // arm's reflection along z, the legs pair exactly.
  const double tol = PAIR_TOL_FRAC * 12.5;
  const std::vector<models::Vec3> base = {{0, 0, 0}, {-1, 0, 1}, {1, 0, 1 + tol}, {-1, 0, -1}, {1, 0, -1}};
  const Centroids c = rows(base);
  EXPECT_EQ(mirror_pairs(c, 0, 0.0, tol), (std::vector<bool>{false, false, false, true, true}));
  const Centroids closer = rows({{0, 0, 0}, {-1, 0, 1}, {1, 0, 1 + 0.999 * tol}, {-1, 0, -1}, {1, 0, -1}});
  EXPECT_EQ(mirror_pairs(closer, 0, 0.0, tol), (std::vector<bool>{false, true, true, true, true}));
}

TEST(MirrorAxis, PartsOnThePlaneNeverPairAndNeverServeAsTwins) {
  // Two parts on x = 0 reflect onto each other's position but lie on no side.
  const Centroids c = rows({{0, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(mirror_pairs(c, 0, 0.0, 0.1), (std::vector<bool>{false, false, true, true}));
  // A central part with a twin across the plane is marked by the mask.
  const Centroids near = rows({{-0.01, 0, 0}, {0.01, 0, 0}, {-1, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(mirror_pairs(near, 0, 0.0, 0.1), (std::vector<bool>{true, true, true, true}));
}

TEST(MirrorAxis, PairedFractionFloorIsInclusive) {
  struct Case {
    int lateral;
    int paired;
    bool found;
  };
  for (const Case& k : {Case{10, 3, true}, Case{7, 2, false}, Case{10, 2, false}}) {
    SCOPED_TRACE(std::to_string(k.paired) + " of " + std::to_string(k.lateral));
    // All lateral parts at x = -1 or +1 (the plane is x = 0, tolerance
    // 0.08). Twins: (-1, 0, 0) and (1, 0, 0), and a third part close enough
    // to the second's reflection; the rest reflect far from everything.
    std::vector<models::Vec3> pts = {{0, 0, 20}};
    const std::vector<models::Vec3> twins = {{-1, 0, 0}, {1, 0, 0}, {-1, 0, 0.05}};
    pts.insert(pts.end(), twins.begin(), twins.begin() + k.paired);
    const double zs[] = {1.3, 2.7, 4.1, 5.9, 7.7, 9.4, 11.2, 13.3};
    for (int i = 0; i < k.lateral - k.paired; ++i) pts.push_back({i % 2 ? 1.0 : -1.0, 0, zs[i]});
    const Centroids c = rows(pts);
    const auto plane = mirror_axis(c, 2.0);
    EXPECT_EQ(plane.has_value(), k.found);
    if (plane) {
      EXPECT_EQ(*plane, (MirrorPlane{0, 0.0}));
    }
  }
}

TEST(VerticalAxis, WidestAxisOtherThanTheMirror) {
  struct Case {
    models::Vec3 extents;
    int mirror;
    int expected;
  };
  for (const Case& k : {Case{{1, 3, 2}, 1, 2}, Case{{2, 2, 1}, 0, 1}, Case{{2, 2, 1}, 2, 1}, Case{{2, 2, 1}, 1, 0},
                        Case{{1, 1, 1}, 2, 1}, Case{{1, 1, 1}, 7, 2}, Case{{5, 1, 1}, -1, 0}}) {
    SCOPED_TRACE(::testing::Message() << k.extents.transpose() << " mirror " << k.mirror);
    EXPECT_EQ(vertical_axis(k.extents, k.mirror), k.expected);
  }
}

TEST(CentralBand, InclusiveBoundAndAllOnThePlane) {
  // Largest distance 1, so the band ends at exactly 0.18.
  const Centroids c = rows({{0, 0, 0}, {0.18, 0, 0}, {-0.19, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(central_band(c, 0, 0.0), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(central_band(c, 1, 0.0), (std::vector<bool>(4, true)));
  EXPECT_THROW(central_band(c, 3, 0.0), std::invalid_argument);
}

TEST(UnitAxis, OneHotVectors) {
  EXPECT_EQ(unit_axis(2), models::Vec3(0.0, 0.0, 1.0));
  EXPECT_EQ(unit_axis(0), models::Vec3(1.0, 0.0, 0.0));
  EXPECT_THROW(unit_axis(3), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::schema
