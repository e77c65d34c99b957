#include "vantorel/schema/transplant_geometry.h"

#include <gtest/gtest.h>

#include "vantorel/mesh/measures.h"

namespace vantorel::schema {
namespace {

using models::Vec3;

const Placement kPlacement{BodyFrame{.pelvis = Vec3(1, 2, 3),
                                     .forward = Vec3(0, 1, 0),
                                     .lateral = Vec3(1, 0, 0),
                                     .up = Vec3(0, 0, -1),
                                     .height = 2.0}};

TEST(Placement, WorldOfScalesByHeightAndMirrorsTheLateralPart) {
  EXPECT_EQ(kPlacement.world_of(Vec3::Zero(), 1), Vec3(1, 2, 3));
  EXPECT_EQ(kPlacement.world_of(Vec3::Zero(), -1), Vec3(1, 2, 3));
  const Vec3 body(0.1, 0.25, 0.5);
  const Vec3 left = kPlacement.world_of(body, 1);
  const Vec3 right = kPlacement.world_of(body, -1);
  EXPECT_TRUE(left.isApprox(Vec3(1 + 0.5, 2 + 0.2, 3 - 1.0), 1e-15));
  EXPECT_TRUE((left - right).isApprox(2 * 2.0 * 0.25 * kPlacement.frame.lateral, 1e-15));
  Placement taller = kPlacement;
  taller.frame.height = 4.0;
  EXPECT_TRUE((taller.world_of(body, 1) - taller.frame.pelvis).isApprox(2 * (left - kPlacement.frame.pelvis), 1e-15));
}

TEST(Placement, AxisTermsResolveExactlyThreeWords) {
  EXPECT_EQ(kPlacement.axis_world("forward"), Vec3(0, 1, 0));
  EXPECT_EQ(kPlacement.axis_world("lateral"), Vec3(1, 0, 0));
  EXPECT_EQ(kPlacement.axis_world("vertical"), Vec3(0, 0, -1));
  for (const std::optional<std::string>& term : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("Lateral"), std::optional<std::string>("z")}) {
    EXPECT_FALSE(kPlacement.axis_world(term));
  }
}

TEST(OutName, TagPrefixesTheBase) {
  EXPECT_EQ(out_name("knee", ""), "knee");
  EXPECT_EQ(out_name("knee", "left"), "left_knee");
  EXPECT_EQ(out_name("knee", "right"), "right_knee");
}

TEST(MergeIslands, ShiftsFacesByTheVerticesBefore) {
  models::Vertices v4 = models::Vertices::Random(4, 3), v5 = models::Vertices::Random(5, 3),
                   v3 = models::Vertices::Random(3, 3);
  models::Faces f1(2, 3), f2(1, 3), none(0, 3);
  f1 << 0, 1, 2, 1, 2, 3;
  f2 << 0, 1, 2;
  const auto [vertices, faces] = merge_islands({{&v4, &f1}, {&v5, nullptr}, {&v3, &f2}});
  ASSERT_EQ(vertices.rows(), 12);
  EXPECT_EQ(vertices.middleRows(4, 5), v5);
  EXPECT_EQ(vertices.bottomRows(3), v3);
  models::Faces expected(3, 3);
  expected << 0, 1, 2, 1, 2, 3, 9, 10, 11;
  EXPECT_EQ(faces, expected);
  const auto [bare_v, bare_f] = merge_islands({{&v4, &none}, {&v3, nullptr}});
  EXPECT_EQ(bare_v.rows(), 7);
  EXPECT_EQ(bare_f.rows(), 0);
  EXPECT_EQ(bare_f.cols(), 3);
}

TEST(PlaceholderCube, ClosedOutwardMillimetreCube) {
  const Vec3 c(1, -2, 0.5);
  const auto [vertices, faces] = placeholder_cube(c);
  ASSERT_EQ(vertices.rows(), 8);
  EXPECT_EQ(vertices.row(0).transpose(), c - Vec3::Constant(0.005));
  EXPECT_EQ(vertices.row(7).transpose(), c + Vec3::Constant(0.005));
  EXPECT_EQ(vertices.row(5).transpose(), c + Vec3(0.005, -0.005, 0.005));
  models::Faces expected(12, 3);
  expected << 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7,
      3;
  EXPECT_EQ(faces, expected);
  const mesh::TriMesh cube{vertices, faces};
  EXPECT_TRUE(mesh::is_watertight(cube));
  EXPECT_NEAR(mesh::signed_volume(cube), 1e-6, 1e-18);
  // Outward: every face normal points away from the centre.
  const models::Vertices normals = mesh::face_normals(cube);
  const models::Vertices centres = mesh::face_centroids(cube);
  for (Eigen::Index f = 0; f < 12; ++f) EXPECT_GT(normals.row(f).dot(centres.row(f) - c.transpose()), 0.0) << f;
}

TEST(RoleColor, TableAndLightFallback) {
  EXPECT_EQ(role_color("pelvis"), DARK);
  EXPECT_EQ(role_color("knee"), LIGHT);
  EXPECT_EQ(role_color("hip_pitch"), ACCENT);
  EXPECT_EQ(role_color("ankle_pitch"), MID);
  EXPECT_EQ(role_color("wrist_roll"), DARK);
  EXPECT_EQ(role_color("tail"), LIGHT);
  EXPECT_EQ(role_color("left_knee"), LIGHT);
  EXPECT_EQ(DARK, (models::Rgba{0.22, 0.23, 0.26, 1.0}));
  EXPECT_EQ(ACCENT, (models::Rgba{0.15, 0.42, 0.72, 1.0}));
}

}  // namespace
}  // namespace vantorel::schema
