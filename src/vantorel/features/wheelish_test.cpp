/*
 * Checks the wheel test at two levels. The outline tests pass bare points and a chosen axle, which
 * isolates the sector count and the spread of the radii; the later tests pass whole meshes, so the
 * axle, radius and width are measured first. Many cases come in pairs that straddle a limit, so a
 * small change to a threshold or to the sector layout flips one of them.
 */
#include "vantorel/features/wheelish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <numbers>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/prisms.h"
#include "test_support/shape_fixtures.h"

namespace vantorel::features {
namespace {

using models::Vec3;

using test_support::part_from_points;

// Rim vertices of a disc about z (top and bottom ring) plus the two centres.
std::vector<Vec3> disc_points(int segments, double radius = 0.05, double thickness = 0.02) {
  // Both centres have radius 0 about z, so they count as vertices but fill no rim sector.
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
    // The four points are quarter turns of one another, which keeps the mean of the vertices at
    // the centre. As t stops short of 1, an edge adds only its starting corner and no corner is
    // doubled.
    for (const auto& [x, y] : {std::pair{t, -1.0}, {1.0, t}, {-t, 1.0}, {-1.0, -t}}) {
      for (const double z : {0.0, 0.01}) pts.emplace_back(c * x - s * y, s * x + c * y, z);
    }
  }
  return pts;
}

TEST(RoundOutline, DiscsNeedTwelveRimSectors) {
  // Twelve corners stand 30 degrees apart, two sectors of 15, so no two share a sector and exactly
  // 12 are filled. Eleven corners can fill at most 11, although their 24 vertices are enough to be
  // judged.
  EXPECT_TRUE(is_round_about(part_from_points(disc_points(12)), Vec3(0, 0, 1)));
  EXPECT_FALSE(is_round_about(part_from_points(disc_points(11)), Vec3(0, 0, 1)));
  // Neither the length nor the sign of the axle matters.
  EXPECT_TRUE(is_round_about(part_from_points(disc_points(64)), Vec3(0, 0, -3)));
  // Exactly 11 vertices: too few to judge.
  auto eleven = disc_points(64);
  eleven.resize(11);
  EXPECT_FALSE(is_round_about(part_from_points(eleven), Vec3(0, 0, 1)));
}

TEST(RoundOutline, SquarePlateSitsAtTheBound) {
  // The corners lie on sector boundaries here, and the largest radii repeat as about 1.035, 1.155
  // and 1.414: mean 1.20, deviation 0.158, ratio 0.132, so not round.
  EXPECT_FALSE(is_round_about(part_from_points(square_outline(0.0)), Vec3(0, 0, 1)));
  // After 7 degrees a corner falls inside a single sector. Six radii from about 1.01 to 1.41
  // repeat, with mean 1.185 and deviation 0.139: ratio 0.117, just under 0.12.
  EXPECT_TRUE(is_round_about(part_from_points(square_outline(7.0)), Vec3(0, 0, 1)));
}

TEST(RoundOutline, DegenerateAxlesAndPoints) {
  const auto disc = part_from_points(disc_points(32));
  EXPECT_FALSE(is_round_about(disc, Vec3::Zero()));
  auto bad = disc;
  // One bad coordinate among 66 vertices is enough to reject the part.
  bad.mesh.vertices(3, 0) = std::nan("");
  EXPECT_FALSE(is_round_about(bad, Vec3(0, 0, 1)));
  // An axle along x takes y as the reference direction; a disc about x.
  std::vector<Vec3> about_x;
  for (const auto& p : disc_points(32)) about_x.emplace_back(p.z(), p.x(), p.y());
  EXPECT_TRUE(is_round_about(part_from_points(about_x), Vec3(1, 0, 0)));
  // Seen from its side the disc is a strip 0.1 by 0.02, whose far vertices fill too few sectors.
  EXPECT_FALSE(is_round_about(part_from_points(about_x), Vec3(0, 0, 1)));
}



using test_support::polygon_prism;

std::vector<Vec3> polygon(int sides, double radius) { return test_support::regular_polygon(sides, radius); }

TEST(WheelishForRoot, NamesWinWhateverTheShape) {
  for (const std::string name : {"Rear Tire", "caster_2", "HUB"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(is_wheelish_for_root(test_support::make_part(name, test_support::box_mesh(Vec3(1, 2, 3), Vec3::Zero()))));
  }
  // This part is given no mesh at all, so the name must be read before anything is measured.
  models::AssemblyPart broken;
  broken.mesh.name = "wheel";
  EXPECT_TRUE(is_wheelish_for_root(broken));
}

TEST(WheelishForRoot, DiscsAndNotDiscs) {
  struct Case {
    std::string label;
    mesh::TriMesh mesh;
    bool expected;
  };
  // With radius 0.05 the width limit is 0.06, which the 0.0599 and 0.0601 discs bracket.
  const std::vector<Case> cases = {
      {"flat disc r50 t20", polygon_prism(polygon(64, 0.05), 0.02), true},
      {"thick disc r50 t70", polygon_prism(polygon(64, 0.05), 0.07), false},
      {"just over 1.2 r", polygon_prism(polygon(64, 0.05), 0.0601), false},
      {"just under 1.2 r", polygon_prism(polygon(64, 0.05), 0.0599), true},
      // Turned off the sector boundaries, so each corner fills one sector.
      {"12-gon disc", polygon_prism(test_support::regular_polygon(12, 0.05, 0.1), 0.01), true},
      {"11-gon disc", polygon_prism(test_support::regular_polygon(11, 0.05, 0.1), 0.01), false},
      {"cube", test_support::box_mesh(Vec3::Ones(), Vec3::Zero()), false},
      {"plate of 8 vertices", test_support::box_mesh(Vec3(1, 1, 0.05), Vec3::Zero()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_wheelish_for_root(test_support::make_part("", c.mesh)), c.expected);
  }
}

TEST(WheelishForRoot, DenseSquarePlateDependsOnItsTurn) {
  const auto square = [](double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    std::vector<Vec3> pts;
    // A pass adds one point from each edge, so neighbours in the list lie a quarter turn apart
    // until they are sorted.
    for (int i = 0; i < 200; ++i) {
      const double t = -1.0 + 2.0 * i / 200;
      for (const auto& [x, y] : {std::pair{t, -1.0}, {1.0, t}, {-t, 1.0}, {-1.0, -t}}) {
        pts.emplace_back(std::cos(a) * x - std::sin(a) * y, std::sin(a) * x + std::cos(a) * y, 0.0);
      }
    }
    // The outline must run around the centre in order for the prism's faces.
    std::sort(pts.begin(), pts.end(), [](const Vec3& p, const Vec3& q) {
      return std::atan2(p.y(), p.x()) < std::atan2(q.y(), q.x());
    });
    return polygon_prism(pts, 0.02);
  };
  // Turning the plate changes neither its moments nor its width, so the two answers differ only
  // through where the corners fall among the sectors.
  EXPECT_FALSE(is_wheelish_for_root(test_support::make_part("", square(0.0))));
  EXPECT_TRUE(is_wheelish_for_root(test_support::make_part("", square(7.0))));
}

TEST(WheelishForRoot, UnmeasurableGeometryIsNotAWheel) {
  auto tiny = test_support::make_part("", test_support::box_mesh(Vec3::Ones(), Vec3::Zero()));
  tiny.mesh.vertices = tiny.mesh.vertices.topRows(3).eval();
  // All four faces name vertex 0 three times, so they enclose nothing.
  tiny.mesh.faces = models::Faces::Zero(4, 3);
  EXPECT_FALSE(is_wheelish_for_root(tiny));
  // The same disc passes as "flat disc r50 t20" above, so only the broken face index can make the
  // answer false.
  auto bad = test_support::make_part("", polygon_prism(polygon(64, 0.05), 0.02));
  (*bad.mesh.faces)(0, 0) = 10'000;  // out of range: ratio 1.0
  EXPECT_FALSE(is_wheelish_for_root(bad));
}

}  // namespace
}  // namespace vantorel::features
