#include "vantorel/benchmark/yardsticks.h"

#include <gtest/gtest.h>

#include "test_support/box_bodies.h"

namespace vantorel::benchmark {
namespace {

using models::Vec3;

// A bulky block with two small blocks beside it: "near" 1 mm off the block,
// "far" 31 mm off it but sharing corners with "near". The tree of nearest touches
// hangs "far" on "near" (0 mm) rather than on the block it also touches, and
// roots everything at the bulkiest part, whatever the part order.
TEST(Yardsticks, NearestTouchesHangEachPartOnItsClosestNeighbour) {
  const std::vector<test_support::BoxSpec> boxes = {
      {"near", Vec3(0.6010, 0.0, 0.0), Vec3(0.2, 0.2, 0.2)},
      {"block", Vec3(0.0, 0.0, 0.0), Vec3(1.0, 1.0, 1.0)},
      {"far", Vec3(0.616, 0.2, 0.0), Vec3(0.17, 0.2, 0.2)},
  };
  std::vector<models::AssemblyPart> parts = test_support::box_parts(boxes);
  const std::vector<models::JointPrediction> joints = nearest_touch_joints(parts);
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[0].parent, "block");
  EXPECT_EQ(joints[0].child, "near");
  EXPECT_EQ(joints[1].parent, "near");
  EXPECT_EQ(joints[1].child, "far");
  for (const auto& j : joints) {
    EXPECT_EQ(j.kind, models::JointKind::REVOLUTE);
    EXPECT_EQ(j.source, "baseline:nearest");
  }
  EXPECT_EQ(parts[2].parent_index, 0);
  EXPECT_EQ(parts[0].parent_index, 1);

  // A part out of reach of every contact hangs on the root.
  std::vector<models::AssemblyPart> apart =
      test_support::box_parts({boxes[1], {"away", Vec3(5.0, 0.0, 0.0), Vec3(0.2, 0.2, 0.2)}});
  const std::vector<models::JointPrediction> lone = nearest_touch_joints(apart);
  ASSERT_EQ(lone.size(), 1u);
  EXPECT_EQ(lone[0].parent, "block");
  EXPECT_EQ(lone[0].child, "away");
}

}  // namespace
}  // namespace vantorel::benchmark
