#include "vantorel/schema/body_frame.h"

#include <gtest/gtest.h>

#include "test_support/box_bodies.h"
#include "test_support/part_tables.h"

namespace vantorel::schema {
namespace {

using models::Vec3;
using test_support::box_parts;
using test_support::standing_humanoid;

TEST(BodyFrame, UprightHumanoid) {
  const auto frame = body_frame(box_parts(standing_humanoid(1.7)));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->lateral, Vec3(0, 1, 0));
  EXPECT_EQ(frame->forward, Vec3(1, 0, 0));
  EXPECT_EQ(frame->up, Vec3(0, 0, 1));
  EXPECT_NEAR(frame->height, 1.7, 1e-12);
  EXPECT_NEAR(frame->pelvis.z(), 0.53 * 1.7, 1e-12);
  EXPECT_NEAR(frame->pelvis.y(), 0.0, 1e-12);
  EXPECT_NEAR(frame->pelvis.x(), 0.0, 1e-12);  // median forward coordinate of head, torso, pelvis
}

TEST(BodyFrame, UpsideDownKeepsForwardAndLateralPositive) {
  const Eigen::Isometry3d flip(Eigen::AngleAxisd(M_PI, Vec3::UnitX()));
  const auto frame = body_frame(test_support::transformed_parts(box_parts(standing_humanoid(1.7)), flip));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->up, Vec3(0, 0, -1));
  EXPECT_EQ(frame->forward, Vec3(1, 0, 0));
  EXPECT_EQ(frame->lateral, Vec3(0, 1, 0));
  // Soles at z = 0 went to z = 0 (rotation about x), the head to -1.7.
  EXPECT_NEAR(frame->pelvis.z(), 0.0 - 0.53 * 1.7, 1e-12);
}

TEST(BodyFrame, NoFrameCases) {
  using test_support::part_from_points;
  EXPECT_FALSE(body_frame({}));
  // A single arm: nothing pairs.
  joints::Parts arm;
  for (int i = 0; i < 6; ++i) arm.push_back(part_from_points({{0.1 * i, 0, 0.3 * i}, {0.1 * i + 0.05, 0.02, 0.3 * i}}));
  EXPECT_FALSE(body_frame(arm));
  // Three parts: too few for a mirror plane.
  joints::Parts three = box_parts(standing_humanoid(1.0));
  three.resize(3);
  EXPECT_FALSE(body_frame(three));
  // All vertices on one line along the mirror axis: no height.
  joints::Parts line;
  for (double x : {-2.0, -1.0, 0.0, 1.0, 2.0}) line.push_back(part_from_points({{x, 0, 0}}));
  EXPECT_FALSE(body_frame(line));
  // A part without vertices.
  joints::Parts holed = box_parts(standing_humanoid(1.0));
  holed[4].mesh.vertices.resize(0, 3);
  EXPECT_FALSE(body_frame(holed));
  // A vertex at infinity.
  joints::Parts far = box_parts(standing_humanoid(1.0));
  far[2].mesh.vertices(0, 2) = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(body_frame(far));
}

TEST(BodyFrame, CentralBandIsInclusive) {
  // Limbs at x = -3 and 3 make the band 0.18 * 3 wide; a flat part exactly
  // on its edge is central and pulls the median forward (y) coordinate of
  // the central parts from the head's 0.4 to 0.2; just beyond, it does not.
  using test_support::part_from_points;
  for (const auto& [x, pelvis_y] : {std::pair{0.18 * 3.0, 0.2}, std::pair{std::nextafter(0.18 * 3.0, 1.0), 0.4}}) {
    SCOPED_TRACE(x);
    const joints::Parts parts = {part_from_points({{-3, 0, 0}}),         part_from_points({{3, 0, 0}}),
                                 part_from_points({{-3, 0, 1}}),         part_from_points({{3, 0, 1}}),
                                 part_from_points({{0, 0.4, 8}}),        part_from_points({{x, -0.5, 4}, {x, 0.5, 6}})};
    const auto frame = body_frame(parts);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->lateral, Vec3(1, 0, 0));
    EXPECT_EQ(frame->forward, Vec3(0, 1, 0));
    EXPECT_DOUBLE_EQ(frame->pelvis.y(), pelvis_y);
  }
}

TEST(BodyFrame, EqualExtentsTakeTheHigherAxis) {
  // Whole-mesh extents (2, 2, 1), mirror axis z: vertical is y, forward x.
  using test_support::part_from_points;
  joints::Parts parts = {part_from_points({{0, 0, 0}, {0.2, 0.2, 0.0}}),  part_from_points({{-1, -1, -0.5}}),
                         part_from_points({{-1, -1, 0.5}}),                part_from_points({{1, 1, -0.5}}),
                         part_from_points({{1, 1, 0.5}})};
  const auto frame = body_frame(parts);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->lateral, Vec3(0, 0, 1));
  EXPECT_EQ(frame->up.cwiseAbs(), Vec3(0, 1, 0));
  EXPECT_EQ(frame->forward, Vec3(1, 0, 0));
}

TEST(BodyFrame, WithoutCentralPartsTheLargestPartIsTheTorso) {
  // Three pairs of posts at x = -1 and +1, none central. The whole box is
  // widest along y after x, so y is vertical and z forward; the largest
  // post "a" sits at the low end of y, so that end is the head and up is -y.
  const std::vector<test_support::BoxSpec> posts = {{"a", {-1, -1, 0.6}, {0.2, 0.2, 0.2}},
                                                    {"b", {1, -1, 0.6}, {0.1, 0.1, 0.1}},
                                                    {"c", {-1, 1, 0.0}, {0.1, 0.1, 0.1}},
                                                    {"d", {1, 1, 0.0}, {0.1, 0.1, 0.1}},
                                                    {"e", {-1, 0.2, 1.0}, {0.1, 0.1, 0.1}},
                                                    {"f", {1, 0.2, 1.0}, {0.1, 0.1, 0.1}}};
  const auto frame = body_frame(box_parts(posts));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->lateral, Vec3(1, 0, 0));
  EXPECT_EQ(frame->up, Vec3(0, -1, 0));
  EXPECT_EQ(frame->forward, Vec3(0, 0, 1));
  EXPECT_NEAR(frame->height, 2.15, 1e-12);
  // The median of all six forward (z) coordinates 0, 0, 0.6, 0.6, 1, 1.
  EXPECT_NEAR(frame->pelvis.z(), 0.6, 1e-12);
  EXPECT_NEAR(frame->pelvis.y(), 1.05 - 0.53 * 2.15, 1e-12);
}

}  // namespace
}  // namespace vantorel::schema
