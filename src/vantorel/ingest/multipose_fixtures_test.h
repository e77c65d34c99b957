#pragma once
// Motions built in code for the multi-pose solver's tests.

#include <cmath>
#include <numbers>
#include <utility>

#include <Eigen/Geometry>

#include "vantorel/ingest/multipose_motion.h"

namespace vantorel::ingest::multipose_fixtures {

using Eigen::Matrix3d;
using Eigen::Vector3d;

inline constexpr double kPi = std::numbers::pi;
inline double deg(double d) { return d * kPi / 180.0; }

inline Matrix3d turn(double angle, const Vector3d& axis) {
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// A turn by `angle` about the line through `point` along `axis`, with a
// slide of `slide` along the axis.
inline RigidMotion about_line(double angle, const Vector3d& axis, const Vector3d& point, double slide = 0.0) {
  const Matrix3d r = turn(angle, axis);
  return {r, point - r * point + slide * axis.normalized()};
}

// A turn about +z whose trace is exactly `trace`, so that rot_angle_axis
// measures exactly acos((trace - 1) / 2).
inline Matrix3d turn_with_trace(double trace) {
  const double c = (trace - 1.0) / 2.0, s = std::sqrt(1.0 - c * c);
  Matrix3d r;
  r << c, -s, 0, s, c, 0, 0, 0, 1;
  return r;
}

// No rotation matrix measures as exactly ANGLE_EPS: near it the arc cosine's
// outputs lie some 4e-15 rad apart. The threshold is pinned by the two
// turns about +z measured on either side of it: (just below, at or just
// above).
inline std::pair<Matrix3d, Matrix3d> turns_around_angle_eps() {
  // The angle falls as the trace grows: find adjacent traces on either side.
  const auto measured = [](double trace) { return rot_angle_axis(turn_with_trace(trace)).angle; };
  double at = 1.0 + 2.0 * std::cos(ANGLE_EPS);
  while (measured(at) < ANGLE_EPS) at = std::nextafter(at, 0.0);
  while (measured(std::nextafter(at, 4.0)) >= ANGLE_EPS) at = std::nextafter(at, 4.0);
  return {turn_with_trace(std::nextafter(at, 4.0)), turn_with_trace(at)};
}

}  // namespace vantorel::ingest::multipose_fixtures
