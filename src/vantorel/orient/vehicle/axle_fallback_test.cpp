/*
 * Checks the fallback on tiny assemblies whose centroids can be worked out by hand. A table runs
 * variations of one chassis with two wheels through joint kinds, missing or zero axes, axle angles
 * and centroid heights, including both sides of the angle and distance thresholds. A second test
 * moves the chassis off centre to show that the sideways part of the offset is dropped.
 */
#include "vantorel/orient/vehicle/axle_fallback.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "test_support/part_tables.h"

namespace vantorel::orient {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;

AssemblyPart part(const std::string& name, const std::vector<Vec3>& points) {
  return test_support::part_from_points(points, name);
}

JointPrediction joint(const std::string& parent, const std::string& child, std::optional<Vec3> axis,
                      JointKind kind = JointKind::REVOLUTE) {
  return test_support::joint_between(parent, child, kind, axis);
}

// Tilts within the xy plane, so the dot product with y_tilted(0) is cos(deg): 0.951 at 18 degrees
// passes the 0.95 limit, 0.940 at 20 does not.
Vec3 y_tilted(double deg) {
  const double r = deg * std::numbers::pi / 180.0;
  return Vec3(std::sin(r), std::cos(r), 0.0);
}

// A 1 m long chassis whose centroid sits `h` above the axle line through two
// wheels at y = +-0.2: the assembly centroid (each part once) is h / 3 above.
std::vector<AssemblyPart> two_wheeler(double h) {
  return {part("chassis", {Vec3(-0.5, 0, h), Vec3(0.5, 0, h)}), part("wl", {Vec3(0, 0.2, 0)}),
          part("wr", {Vec3(0, -0.2, 0)})};
}

TEST(WheelAxleUpFallback, SharedRootAxle) {
  struct Case {
    const char* name;
    std::vector<AssemblyPart> parts;
    std::vector<JointPrediction> joints;
    std::optional<Vec3> up;
  };
  const auto parts = two_wheeler(0.3);
  const auto wheels = [](std::optional<Vec3> a, std::optional<Vec3> b, JointKind kind = JointKind::REVOLUTE) {
    return std::vector<JointPrediction>{joint("chassis", "wl", a, kind), joint("chassis", "wr", b, kind)};
  };
  // The chassis is 1 m long, the largest extent, so the centroid must lie at least 0.04 m from the
  // axle: h = 0.09 gives 0.03 and fails, h = 0.15 gives 0.05 and passes. In the cycle every parent
  // is also a child, which leaves no root.
  const Case cases[] = {
      {"no joints", parts, {}, std::nullopt},
      {"cycle", parts, {joint("wl", "wr", Vec3::UnitY()), joint("wr", "wl", Vec3::UnitY())}, std::nullopt},
      {"single waist joint", parts, {joint("chassis", "wl", Vec3::UnitZ())}, std::nullopt},
      {"second root joint without axis", parts, wheels(Vec3::UnitY(), std::nullopt), std::nullopt},
      {"untyped wheels along +-Y", parts, wheels(Vec3::UnitY(), -Vec3::UnitY()), Vec3::UnitZ()},
      {"prismatic counts", parts, wheels(Vec3::UnitY(), Vec3::UnitY(), JointKind::PRISMATIC), Vec3::UnitZ()},
      {"fixed does not", parts, wheels(Vec3::UnitY(), Vec3::UnitY(), JointKind::FIXED), std::nullopt},
      {"18 degrees apart", parts, wheels(y_tilted(0), y_tilted(18)), Vec3::UnitZ()},
      {"20 degrees apart", parts, wheels(y_tilted(0), y_tilted(20)), std::nullopt},
      {"zero axis left out, its wheel kept", parts, wheels(Vec3::Zero(), Vec3::UnitY()), Vec3::UnitZ()},
      {"all axes zero", parts, wheels(Vec3::Zero(), Vec3::Zero()), std::nullopt},
      {"0.03 m from the axle line", two_wheeler(0.09), wheels(Vec3::UnitY(), Vec3::UnitY()), std::nullopt},
      {"0.05 m from the axle line", two_wheeler(0.15), wheels(Vec3::UnitY(), Vec3::UnitY()), Vec3::UnitZ()},
      {"body below the axle", two_wheeler(-0.3), wheels(Vec3::UnitY(), Vec3::UnitY()), -Vec3::UnitZ()},
      {"no wheel part has vertices", {parts[0]}, wheels(Vec3::UnitY(), Vec3::UnitY()), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto up = wheel_axle_up_fallback(c.parts, c.joints);
    // Stops the test on a mismatch, so the expected value is not dereferenced below when it is
    // empty.
    ASSERT_EQ(up.has_value(), c.up.has_value());
    if (up) {
      // The difference also checks the sense: an up pointing the wrong way would be 2 away.
      EXPECT_LT((*up - *c.up).norm(), 1e-12) << up->transpose();
    }
  }
}

TEST(WheelAxleUpFallback, AlongAxleComponentRemoved) {
  // The chassis sits ahead (x) and off to one side (y) of the wheels.
  std::vector<AssemblyPart> parts = {part("chassis", {Vec3(0.3, 0.1, 0.4)}), part("wl", {Vec3(0, 0.2, 0)}),
                                     part("wr", {Vec3(0, -0.2, 0)})};
  // The axles point opposite ways; agreement is judged on the absolute dot product, so they still
  // count as one line.
  const std::vector<JointPrediction> joints = {joint("chassis", "wl", Vec3::UnitY()),
                                               joint("chassis", "wr", -Vec3::UnitY())};
  // The wheels' midpoint is the origin, so the centroid (0.1, 0.033, 0.133) is itself the offset;
  // without its y part it normalises to (0.6, 0, 0.8).
  const Vec3 centroid = Vec3(0.3, 0.1, 0.4) / 3.0;
  const Vec3 expected = Vec3(centroid.x(), 0.0, centroid.z()).normalized();
  const auto up = wheel_axle_up_fallback(parts, joints);
  ASSERT_TRUE(up);
  EXPECT_LT((*up - expected).norm(), 1e-12);
}

}  // namespace
}  // namespace vantorel::orient
