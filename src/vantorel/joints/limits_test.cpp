/*
 * Checks the stroke measured by projecting vertices on an axis, and the limits halved from it, on
 * a unit cube and on small hand-made vertex sets. The tables cover ordinary axes and degenerate
 * input, with values on both sides of the norm and span cutoffs.
 */
#include "vantorel/joints/limits.h"

#include <cmath>

#include <gtest/gtest.h>

namespace vantorel::joints {
namespace {

using models::Vec3;
using models::Vertices;

// The three low bits of i are x, y and z, so row 5 is (1, 0, 1) and row 0 is the origin.
Vertices unit_cube_corners() {
  Vertices v(8, 3);
  for (int i = 0; i < 8; ++i) v.row(i) << (i & 1), (i >> 1) & 1, (i >> 2) & 1;
  return v;
}

TEST(PrismaticLimits, RevoluteRangeIsTheWrittenConstant) {
  EXPECT_EQ(kRevoluteDefaultLimits.first, -3.14159);
  EXPECT_EQ(kRevoluteDefaultLimits.second, 3.14159);
}

TEST(PrismaticLimits, StrokeAlongAxis) {
  const Vertices cube = unit_cube_corners();
  struct Case {
    Vec3 axis;
    double stroke;
  };
  // The face diagonal projects the corners onto 0 to 2/sqrt(2), hence sqrt(2). The last axis sits
  // on the norm cutoff, which is a strict less-than, so it is still normalized and used.
  const Case cases[] = {
      {Vec3(1, 0, 0), 1.0}, {Vec3(0, 0, -7), 1.0}, {Vec3(1, 1, 0), std::sqrt(2.0)}, {Vec3(1e-12, 0, 0), 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis.transpose());
    EXPECT_NEAR(prismatic_travel_from_geometry(cube, c.axis), c.stroke, 1e-12);
    const auto [lo, hi] = estimate_prismatic_limits(cube, c.axis);
    EXPECT_NEAR(hi, c.stroke / 2.0, 1e-12);
    EXPECT_EQ(lo, -hi);
  }
}

TEST(PrismaticLimits, DegenerateInputGivesFallback) {
  const Vertices cube = unit_cube_corners();
  Vertices with_nan = cube;
  with_nan(3, 1) = std::nan("");
  Vertices flat(4, 3);
  // Every z is 2, so the projection on z has zero span although the plate has area.
  flat << 0, 0, 2, 1, 0, 2, 0, 1, 2, 1, 1, 2;
  Vertices tiny_span(2, 3);
  tiny_span << 0, 0, 0, 0, 0, 1e-9;
  struct Case {
    const char* name;
    Vertices v;
    Vec3 axis;
  };
  const Case cases[] = {
      {"no vertices", Vertices(0, 3), Vec3(1, 0, 0)},
      {"zero axis", cube, Vec3::Zero()},
      {"axis norm 1e-13", cube, Vec3(1e-13, 0, 0)},
      {"plate across the axis", flat, Vec3(0, 0, 1)},
      {"span exactly 1e-9", tiny_span, Vec3(0, 0, 1)},
      {"single vertex", Vertices(cube.topRows(1)), Vec3(1, 0, 0)},
      {"NaN vertex", with_nan, Vec3(0, 1, 0)},
      {"NaN axis", cube, Vec3(std::nan(""), 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prismatic_travel_from_geometry(c.v, c.axis), kPrismaticFallback);
    EXPECT_EQ(estimate_prismatic_limits(c.v, c.axis), std::make_pair(-0.025, 0.025));
  }
  Vertices just_above(2, 3);
  just_above << 0, 0, 0, 0, 0, 2e-9;
  // Exact equality holds because the lower end projects to zero, so the subtraction rounds
  // nothing.
  EXPECT_EQ(prismatic_travel_from_geometry(just_above, Vec3(0, 0, 1)), 2e-9);
}

TEST(PrismaticLimits, SymmetricWhereverThePartLies) {
  Vertices v(2, 3);
  // Heights 2.0 to 2.4 give a span of 0.4 and limits of ±0.2: the offset from the origin cancels
  // out.
  v << 0, 0, 2.0, 0, 0, 2.4;
  const auto [lo, hi] = estimate_prismatic_limits(v, Vec3(0, 0, 1));
  EXPECT_NEAR(lo, -0.2, 1e-12);
  EXPECT_NEAR(hi, 0.2, 1e-12);
}

}  // namespace
}  // namespace vantorel::joints
