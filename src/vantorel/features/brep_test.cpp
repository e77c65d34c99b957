/*
 * Checks when two cylinder axes count as the same line and which cylinder supplies a part's main
 * axis. The small builders below feed both suites, so each case states only the origin, direction
 * or area it varies.
 */
#include "vantorel/features/brep.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

namespace vantorel::features {
namespace {

using models::CylinderFeature;
using models::Vec3;

CylinderFeature cyl(const Vec3& origin, const Vec3& dir, double area = 1.0) { return {origin, dir, 0.01, area}; }

// Leans +z towards +x and stays unit length, so scaling the result by 0.5 gives a point 0.5 m
// along the line.
Vec3 tilted(double degrees) {
  const double r = degrees * std::numbers::pi / 180.0;
  return {std::sin(r), 0.0, std::cos(r)};
}

TEST(AxesAreCoaxial, AngleAndDistanceTolerances) {
  struct Case {
    std::string what;
    CylinderFeature a, b;
    bool expected;
  };
  const Vec3 z = Vec3::UnitZ();
  // Rows bracket each limit: 4 degrees passes and 6 fails, while exactly 5 mm still passes.
  const std::vector<Case> cases = {
      {"offset 3 mm along the line", cyl({0, 0, 0}, z), cyl({0.003, 0, 1.0}, z), true},
      {"offset 6 mm", cyl({0, 0, 0}, z), cyl({0.006, 0, 0}, z), false},
      {"offset exactly 5 mm", cyl({0, 0, 0}, z), cyl({0.005, 0, 0}, z), true},
      {"4 degrees apart", cyl({0, 0, 0}, z), cyl({0, 0, 0}, tilted(4)), true},
      {"6 degrees apart", cyl({0, 0, 0}, z), cyl({0, 0, 0}, tilted(6)), false},
      {"antiparallel", cyl({0, 0, 0}, z), cyl({0, 0, 0.5}, -z), true},
      {"zero direction", cyl({0, 0, 0}, Vec3::Zero()), cyl({0, 0, 0}, z), false},
      {"unnormalised direction", cyl({0, 0, 0}, 7.0 * z), cyl({0.004, 0, 2}, 0.1 * z), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(axes_are_coaxial(c.a, c.b), c.expected);
  }
}

TEST(AxesAreCoaxial, MeasuresOnlyBAgainstAsLine) {
  // b's origin lies on a's tilted line, but a's origin is 10 mm off b's line.
  const CylinderFeature a = cyl({0, 0, 0}, tilted(4.5));
  // The 4.5 degree tilt passes either way round, so distance decides: a's origin is 0.5 x
  // sin(4.5°), about 39 mm, from b's vertical line.
  const CylinderFeature b = cyl(0.5 * tilted(4.5), Vec3::UnitZ());
  EXPECT_TRUE(axes_are_coaxial(a, b));
  EXPECT_FALSE(axes_are_coaxial(b, a, 5.0, 0.005));
}

TEST(DominantCylinderAxis, LargestAreaFirstOfEquals) {
  EXPECT_FALSE(dominant_cylinder_axis(models::BRepFeatures{}));
  models::BRepFeatures features;
  // Two cylinders tie at area 5.0; the distinct x origins show which one won.
  features.cylinders = {cyl({1, 0, 0}, Vec3::UnitZ(), 2.0), cyl({2, 0, 0}, Vec3::UnitZ(), 5.0),
                        cyl({3, 0, 0}, Vec3::UnitZ(), 5.0), cyl({4, 0, 0}, Vec3::UnitZ(), 1.0)};
  const auto best = dominant_cylinder_axis(features);
  // Stops the test here, before an empty optional is dereferenced.
  ASSERT_TRUE(best);
  EXPECT_EQ(best->axis_origin, Vec3(2, 0, 0));
}

}  // namespace
}  // namespace vantorel::features
