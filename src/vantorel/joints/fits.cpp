/*
 * Turns two radii into a joint kind: the gap is measured, scaled by the smaller radius, and both
 * numbers are held against the limits.
 */
#include "vantorel/joints/fits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorel::joints {

double radial_clearance(const models::CylinderFeature& a, const models::CylinderFeature& b) {
  return std::abs(a.radius - b.radius);
}

FitResult classify_fit(const models::CylinderFeature& a, const models::CylinderFeature& b,
                       const FitLimits& limits) {
  const double clearance = radial_clearance(a, b);
  const double shaft = std::min(a.radius, b.radius);
  const double relative = shaft > 1e-09 ? clearance / shaft : std::numeric_limits<double>::infinity();
  // Every comparison below is false for a NaN clearance, which leaves "none".
  std::string kind = "none";
  // The press limit ignores the relative gap: radii 0 and 5e-05 give "fixed" although their
  // relative clearance is infinite.
  if (clearance <= limits.press_max) {
    kind = "fixed";
  } else if (clearance <= limits.running_max && relative <= limits.running_relative_max) {
    kind = "revolute";
  }
  return FitResult{std::move(kind), clearance, relative};
}

}  // namespace vantorel::joints
