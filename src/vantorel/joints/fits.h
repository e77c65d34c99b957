#pragma once
// What a coaxial pair of cylindrical faces (one shaft, one bore, on two
// different parts) means from its radial fit alone: a press fit holds the
// parts together, a running fit lets them turn, and a wide gap is no joint.
// Coaxiality is the caller's business; only the radii are read.

#include <string>

#include "vantorel/models.h"

namespace vantorel::joints {

// Clearance (m) at or below which a pair is a press fit.
inline constexpr double kPressFitMaxClearance = 5e-05;
// Largest absolute clearance (m) of a running fit.
inline constexpr double kRunningFitMaxClearance = 0.003;
// Largest clearance over shaft radius of a running fit.
inline constexpr double kRunningFitMaxRelative = 0.3;

// The classification of a coaxial cylinder pair by its radial fit.
struct FitResult {
  std::string kind;   // "fixed", "revolute" or "none"
  double clearance;   // m; never negative for finite radii
  double relative;    // clearance / shaft radius; +inf when the shaft radius is <= 1e-09
  bool operator==(const FitResult&) const = default;
};

// Thresholds of classify_fit, all inclusive.
struct FitLimits {
  double press_max = kPressFitMaxClearance;
  double running_max = kRunningFitMaxClearance;
  double running_relative_max = kRunningFitMaxRelative;
};

// Radial gap of a coaxial pair (m): |a.radius - b.radius|, whichever face is
// the bore.
double radial_clearance(const models::CylinderFeature& a, const models::CylinderFeature& b);

// "fixed" when the clearance is within the press limit (checked first),
// "revolute" when it is within both running limits, else "none". The order
// of `a` and `b` does not matter. A NaN radius gives "none".
FitResult classify_fit(const models::CylinderFeature& a, const models::CylinderFeature& b,
                       const FitLimits& limits = {});

}  // namespace vantorel::joints
