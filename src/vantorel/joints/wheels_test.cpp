/*
 * Pins down the geometric and naming helpers for wheels: name matching, radius about an axle,
 * width along it and axle plausibility. Meshes are built from bare vertices, so expected values
 * can be worked out by hand, and several cases feed in empty meshes or zero axes.
 */
#include "vantorel/joints/wheels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vantorel::joints {
namespace {

using models::Vec3;

models::AssemblyPart part_with_vertices(const std::vector<Vec3>& points) {
  models::AssemblyPart part;
  part.mesh.vertices.resize(static_cast<Eigen::Index>(points.size()), 3);
  for (std::size_t i = 0; i < points.size(); ++i) part.mesh.vertices.row(static_cast<Eigen::Index>(i)) = points[i];
  return part;
}

TEST(WheelShape, WheelNames) {
  // Matching ignores case and looks inside words: "Entire_Frame" counts because it contains
  // "tire". The last name starts with a byte outside ASCII, which must not stop the match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},          {"FRONT_WHEEL_L", true}, {"Hub_Cap", true},  {"rear-tyre", true},
      {"Mecanum_3", true},  {"Entire_Frame", true},  {"Omnidirectional_Base", true},
      {"base_plate", false}, {"caster_2", true},     {"Roller", true},   {"castor", true},
      {"\xFFwheel", true},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_wheel_name(name), expected);
  }
}

TEST(WheelShape, RadiusAboutAxleThroughVertexCentroid) {
  const auto part = part_with_vertices({{0, 0, 0}, {2, 0, 0}});
  // The centroid is (1, 0, 0), so both vertices lie 1 from the axle. The axis length of 5 must not
  // scale the result.
  EXPECT_DOUBLE_EQ(wheel_radius(part, Vec3(0, 0, 5)), 1.0);
  EXPECT_DOUBLE_EQ(wheel_radius(part, Vec3::Zero()), 1.0);
  EXPECT_DOUBLE_EQ(wheel_radius(part_with_vertices({}), Vec3(0, 0, 1)), 0.0);
}

TEST(WheelShape, WidthAlongAxle) {
  const auto part = part_with_vertices({{0, 0, 0}, {0, 0, 0.05}});
  // An axis of length 2 must still give 0.05, not 0.1.
  EXPECT_DOUBLE_EQ(axis_width(part, Vec3(0, 0, 2)), 0.05);
  EXPECT_DOUBLE_EQ(axis_width(part, Vec3::Zero()), 0.0);
  EXPECT_DOUBLE_EQ(axis_width(part_with_vertices({}), Vec3(0, 0, 1)), 0.0);
}

TEST(WheelShape, PlausibleAxle) {
  EXPECT_TRUE(is_plausible_axle(Vec3(0, 0, 1), Vec3(0, 0, -1)));
  EXPECT_FALSE(is_plausible_axle(Vec3(1, 0, 0), Vec3(0, 0, 1)));
  const auto tilted = [](double deg) {
    const double r = deg * std::numbers::pi / 180.0;
    return Vec3(std::sin(r), 0, std::cos(r));
  };
  // The limit is 25 degrees inclusive, whatever the vector lengths; opposite directions count as
  // parallel, and a near-zero vector has no direction to compare.
  EXPECT_TRUE(is_plausible_axle(Vec3(0, 0, 3), tilted(25.0)));
  EXPECT_FALSE(is_plausible_axle(Vec3(0, 0, 3), tilted(25.1)));
  EXPECT_FALSE(is_plausible_axle(Vec3::Zero(), Vec3(0, 0, 1)));
  EXPECT_FALSE(is_plausible_axle(Vec3(0, 0, 1), Vec3(0, 0, 1e-10)));
}

}  // namespace
}  // namespace vantorel::joints
