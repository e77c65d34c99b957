/*
 * Pins the name test and the shape measures to values that can be worked out by hand, sentinels
 * included. Bare point lists serve the radius and width, which read vertices alone; box,
 * tetrahedron and prism meshes, turned into parts by part_of, serve the measures that need a
 * solid.
 */
#include "vantorel/parts/wheels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/prisms.h"

namespace vantorel::parts {
namespace {

using models::Vec3;

using test_support::part_from_points;

TEST(WheelShape, WheelNames) {
  // "Entire" and "Thubber" hold "tire" and "hub" inside a longer word, so a plain substring search
  // would fail here. The byte 0xFF counts as a letter, which leaves one token that still passes by
  // its ending.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},          {"FRONT_WHEEL_L", true}, {"Hub_Cap", true},  {"rear-tyre", true},
      {"Mecanum_3", true},  {"Entire_Frame", false}, {"Omnidirectional_Base", false},
      {"FrontWheel2", true},  {"omniwheel", true},     {"Hubs", true},     {"Thubber", false},
      {"base_plate", false}, {"caster_2", true},     {"Roller", true},   {"castor", true},
      {"\xFFwheel", true},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_wheel_name(name), expected);
  }
}

TEST(WheelShape, RadiusAboutAxleThroughVertexCentroid) {
  // The centroid is (1, 0, 0), so both points lie 1 from the axle.
  const auto part = part_from_points({{0, 0, 0}, {2, 0, 0}});
  EXPECT_DOUBLE_EQ(wheel_radius(part, Vec3(0, 0, 5)), 1.0);
  EXPECT_DOUBLE_EQ(wheel_radius(part, Vec3::Zero()), 1.0);
  EXPECT_DOUBLE_EQ(wheel_radius(part_from_points({}), Vec3(0, 0, 1)), 0.0);
}

TEST(WheelShape, WidthAlongAxle) {
  const auto part = part_from_points({{0, 0, 0}, {0, 0, 0.05}});
  // Without normalising, the axis of length 2 would double the width to 0.1.
  EXPECT_DOUBLE_EQ(axis_width(part, Vec3(0, 0, 2)), 0.05);
  EXPECT_DOUBLE_EQ(axis_width(part, Vec3::Zero()), 0.0);
  EXPECT_DOUBLE_EQ(axis_width(part_from_points({}), Vec3(0, 0, 1)), 0.0);
}

TEST(WheelShape, PlausibleAxle) {
  EXPECT_TRUE(is_plausible_axle(Vec3(0, 0, 1), Vec3(0, 0, -1)));
  EXPECT_FALSE(is_plausible_axle(Vec3(1, 0, 0), Vec3(0, 0, 1)));
  const auto tilted = [](double deg) {
    const double r = deg * std::numbers::pi / 180.0;
    return Vec3(std::sin(r), 0, std::cos(r));
  };
  // The limit lies between the two angles: cos 25.0 is about 0.9063 and cos 25.1 about 0.9056,
  // either side of 0.906.
  EXPECT_TRUE(is_plausible_axle(Vec3(0, 0, 3), tilted(25.0)));
  EXPECT_FALSE(is_plausible_axle(Vec3(0, 0, 3), tilted(25.1)));
  EXPECT_FALSE(is_plausible_axle(Vec3::Zero(), Vec3(0, 0, 1)));
  EXPECT_FALSE(is_plausible_axle(Vec3(0, 0, 1), Vec3(0, 0, 1e-10)));
}

models::AssemblyPart part_of(const mesh::TriMesh& m) {
  models::AssemblyPart part;
  part.mesh.vertices = m.vertices;
  part.mesh.faces = m.faces;
  return part;
}

TEST(WheelShape, RevolutionRatioOfBoxes) {
  // Moments of a 1 x 2 x 3 box are proportional to 5, 10 and 13: min(5, 3) / 13.
  const auto box = test_support::box_mesh(Vec3(1, 2, 3), Vec3(4, -2, 9));
  EXPECT_NEAR(revolution_ratio(part_of(box)), 3.0 / 13.0, 1e-12);
  Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();
  turn.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Vec3(1, 2, 3).normalized()).toRotationMatrix();
  // Moments grow with the fifth power of length, so they shrink by 1e-15 here; a fixed cut-off for
  // small moments would break the ratio.
  turn.topLeftCorner<3, 3>() *= 1e-3;  // millimetres to metres
  EXPECT_NEAR(revolution_ratio(part_of(mesh::transformed(box, turn))), 3.0 / 13.0, 1e-9);
  EXPECT_NEAR(revolution_ratio(part_of(test_support::box_mesh())), 0.0, 1e-12);
  // A square plate scores like a disc: 2 x 2 x 1 has moments in proportion 5, 5 and 8, so the
  // smaller gap is 0.
  EXPECT_NEAR(revolution_ratio(part_of(test_support::box_mesh(Vec3(2, 2, 1)))), 0.0, 1e-12);
}

TEST(WheelShape, RevolutionRatioSentinels) {
  auto tetra = part_of(test_support::tetra_mesh());
  EXPECT_LT(revolution_ratio(tetra), 0.5);
  auto three_faces = tetra;
  three_faces.mesh.faces = tetra.mesh.faces->topRows(3).eval();
  EXPECT_EQ(revolution_ratio(three_faces), 1.0);
  auto three_vertices = part_from_points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // Four faces meet the face minimum, so the vertex count alone decides.
  three_vertices.mesh.faces = models::Faces::Zero(4, 3);
  EXPECT_EQ(revolution_ratio(three_vertices), 1.0);
  auto bad_index = part_of(test_support::box_mesh());
  (*bad_index.mesh.faces)(0, 0) = 99;
  EXPECT_EQ(revolution_ratio(bad_index), 1.0);
  EXPECT_EQ(revolution_ratio(part_of(test_support::unit_square())), 1.0);  // two faces
}

TEST(WheelShape, AxleFromCylinderFacesElseTheThinnestDirection) {
  auto disc = part_of(test_support::polygon_prism(test_support::regular_polygon(32, 0.05), 0.01));
  const auto across = wheel_axle(disc);
  ASSERT_TRUE(across);
  EXPECT_NEAR(std::abs(across->z()), 1.0, 1e-9);
  // A B-Rep hub cylinder decides over the inertial direction.
  models::BRepFeatures brep;
  // The cylinder points along x, across the disc's own z axle, and its axis has length 2, so the
  // check shows both which source wins and that the result is a unit vector.
  brep.cylinders = {{Vec3::Zero(), Vec3(2, 0, 0), 0.01, 0.5}};
  disc.mesh.brep = brep;
  EXPECT_EQ(wheel_axle(disc), Vec3(1, 0, 0));
  // Too few vertices and no cylinder: no axle, and no failure.
  EXPECT_FALSE(wheel_axle(part_from_points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})));
  EXPECT_FALSE(wheel_axle(models::AssemblyPart{}));
}

}  // namespace
}  // namespace vantorel::parts
