#include "vantorel/features/wheelish.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "test_support/part_tables.h"

namespace vantorel::features {
namespace {

using models::Vec3;

using test_support::part_from_points;

// Rim vertices of a disc about z (top and bottom ring) plus the two centres.
std::vector<Vec3> disc_points(int segments, double radius = 0.05, double thickness = 0.02) {
  std::vector<Vec3> pts{Vec3(0, 0, 0), Vec3(0, 0, thickness)};
  for (int i = 0; i < segments; ++i) {
    const double t = 2.0 * std::numbers::pi * i / segments;
    pts.emplace_back(radius * std::cos(t), radius * std::sin(t), 0.0);
    pts.emplace_back(radius * std::cos(t), radius * std::sin(t), thickness);
  }
  return pts;
}

// A square plate of side 2 in the XY plane, its outline densely sampled,
// turned by `degrees` about its normal.
std::vector<Vec3> square_outline(double degrees, int per_edge = 200) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  std::vector<Vec3> pts;
  for (int i = 0; i < per_edge; ++i) {
    const double t = -1.0 + 2.0 * i / per_edge;
    for (const auto& [x, y] : {std::pair{t, -1.0}, {1.0, t}, {-t, 1.0}, {-1.0, -t}}) {
      for (const double z : {0.0, 0.01}) pts.emplace_back(c * x - s * y, s * x + c * y, z);
    }
  }
  return pts;
}

TEST(RoundOutline, DiscsNeedTwelveRimSectors) {
  EXPECT_TRUE(is_round_about(part_from_points(disc_points(12)), Vec3(0, 0, 1)));
  EXPECT_FALSE(is_round_about(part_from_points(disc_points(11)), Vec3(0, 0, 1)));
  EXPECT_TRUE(is_round_about(part_from_points(disc_points(64)), Vec3(0, 0, -3)));
  // Exactly 11 vertices: too few to judge.
  auto eleven = disc_points(64);
  eleven.resize(11);
  EXPECT_FALSE(is_round_about(part_from_points(eleven), Vec3(0, 0, 1)));
}

TEST(RoundOutline, SquarePlateSitsAtTheBound) {
  EXPECT_FALSE(is_round_about(part_from_points(square_outline(0.0)), Vec3(0, 0, 1)));
  EXPECT_TRUE(is_round_about(part_from_points(square_outline(7.0)), Vec3(0, 0, 1)));
}

TEST(RoundOutline, DegenerateAxlesAndPoints) {
  const auto disc = part_from_points(disc_points(32));
  EXPECT_FALSE(is_round_about(disc, Vec3::Zero()));
  auto bad = disc;
  bad.mesh.vertices(3, 0) = std::nan("");
  EXPECT_FALSE(is_round_about(bad, Vec3(0, 0, 1)));
  // An axle along x takes y as the reference direction; a disc about x.
  std::vector<Vec3> about_x;
  for (const auto& p : disc_points(32)) about_x.emplace_back(p.z(), p.x(), p.y());
  EXPECT_TRUE(is_round_about(part_from_points(about_x), Vec3(1, 0, 0)));
  EXPECT_FALSE(is_round_about(part_from_points(about_x), Vec3(0, 0, 1)));
}

}  // namespace
}  // namespace vantorel::features
