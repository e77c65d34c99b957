/*
 * Checks radius pairs against the expected joint kind, first with the default limits in both
 * argument orders, then with limits set exactly on the boundary, and last with a NaN radius. The
 * cylinders differ in radius alone, so a changed result can come from nothing else.
 */
#include "vantorel/joints/fits.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantorel::joints {
namespace {

models::CylinderFeature cyl(double radius) {
  return {models::Vec3::Zero(), models::Vec3::UnitZ(), radius, 1.0};
}

TEST(ClassifyFit, TableWithBothArgumentOrders) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    const char* kind;
    double clearance, relative;
  };
  // For 0.004 and 0.0045 the gap is 0.0005 and 0.0005 / 0.004 is 0.125, inside both running
  // limits. The rows marked "none" break at least one of them.
  const Case cases[] = {
      {0.005, 0.00502, "fixed", 2e-05, 0.004},
      {0.0, 5e-05, "fixed", 5e-05, inf},           // exactly at the press limit, zero shaft
      {0.01, 0.01, "fixed", 0.0, 0.0},
      {0.004, 0.0045, "revolute", 0.0005, 0.125},
      {0.02, 0.023, "revolute", 0.003, 0.15},      // just under 3 mm
      {0.02, 0.0235, "none", 0.0035, 0.175},       // over 3 mm although relatively tight
      {0.002, 0.0029, "none", 0.0009, 0.45},       // under 3 mm but relatively loose
      {0.05, 0.054, "none", 0.004, 0.08},
      {1e-09, 0.0005, "none", 0.0005 - 1e-09, inf},  // shaft not above 1e-09
  };
  for (const Case& c : cases) {
    for (const bool swap : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.a << " in " << c.b << (swap ? " swapped" : ""));
      const FitResult fit = swap ? classify_fit(cyl(c.b), cyl(c.a)) : classify_fit(cyl(c.a), cyl(c.b));
      EXPECT_EQ(fit.kind, c.kind);
      EXPECT_NEAR(fit.clearance, c.clearance, 1e-15);
      // Infinity minus infinity is NaN, which EXPECT_NEAR would reject, so infinite ratios are
      // tested apart.
      if (std::isinf(c.relative)) {
        EXPECT_TRUE(std::isinf(fit.relative));
      } else {
        EXPECT_NEAR(fit.relative, c.relative, 1e-9);
      }
    }
  }
}

TEST(ClassifyFit, LimitsAreInclusive) {
  // Exactly representable numbers put each limit exactly on the boundary.
  EXPECT_EQ(classify_fit(cyl(1.0), cyl(1.25), {.press_max = 0.25}).kind, "fixed");
  // Radii 1.0 and 1.5 give a gap of 0.5 and a ratio of 0.5: above the press limit, and equal to
  // the relative limit.
  const FitLimits limits{.press_max = 0.25, .running_max = 1.0, .running_relative_max = 0.5};
  const FitResult running = classify_fit(cyl(1.0), cyl(1.5), limits);
  EXPECT_EQ(running, (FitResult{"revolute", 0.5, 0.5}));
  // Each of these two calls lowers one running limit to 0.49 and keeps the other satisfied, which
  // shows that both must hold.
  EXPECT_EQ(classify_fit(cyl(1.0), cyl(1.5), {.press_max = 0.25, .running_max = 1.0, .running_relative_max = 0.49})
                .kind,
            "none");
  EXPECT_EQ(classify_fit(cyl(1.0), cyl(1.5), {.press_max = 0.25, .running_max = 0.49, .running_relative_max = 0.5})
                .kind,
            "none");
}

TEST(ClassifyFit, NanRadiusIsNoSignal) {
  const double nan = std::nan("");
  EXPECT_EQ(classify_fit(cyl(nan), cyl(0.01)).kind, "none");
  EXPECT_EQ(classify_fit(cyl(0.01), cyl(nan)).kind, "none");
  EXPECT_TRUE(std::isnan(radial_clearance(cyl(nan), cyl(0.01))));
}

}  // namespace
}  // namespace vantorel::joints
