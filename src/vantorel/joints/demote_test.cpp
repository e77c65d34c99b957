#include "vantorel/joints/demote.h"

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using test_support::make_joint;

models::JointPrediction follower(const std::string& child, const std::string& leader_child, JointKind kind) {
  auto j = make_joint("palm", child, kind, 0.8);
  j.mimic = std::make_pair(leader_child, -1.0);
  j.source = "guess:no-motion(held)+mimic";
  return j;
}

TEST(Demote, AFixedJointFollowsNothing) {
  auto j = follower("finger_2", "finger", JointKind::REVOLUTE);
  demote_to_fixed(j, "corpus:veto(finger|guess)", 0.84);
  EXPECT_EQ(j.kind, JointKind::FIXED);
  EXPECT_FALSE(j.mimic);
}

// The twin fingers of a gripper coupled, then one or both made fixed by a
// later pass: every coupling to a joint that no longer moves is dropped,
// and a follower of a moving leader keeps its own.
TEST(Demote, CouplingsToJointsThatNoLongerMoveAreDropped) {
  Joints joints = {
      make_joint("palm", "finger", JointKind::FIXED, 0.84),
      follower("finger_2", "finger", JointKind::REVOLUTE),
      follower("finger_3", "finger", JointKind::FIXED),
      make_joint("palm", "thumb", JointKind::REVOLUTE, 0.7),
      follower("thumb_2", "thumb", JointKind::REVOLUTE),
      follower("nail", "nowhere", JointKind::REVOLUTE),
  };
  EXPECT_EQ(drop_stale_mimics(joints), 3);
  EXPECT_FALSE(joints[1].mimic);
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[1].source, "guess:no-motion(held)");
  EXPECT_FALSE(joints[2].mimic);
  ASSERT_TRUE(joints[4].mimic);
  EXPECT_EQ(joints[4].mimic->first, "thumb");
  EXPECT_EQ(joints[4].source, "guess:no-motion(held)+mimic");
  EXPECT_FALSE(joints[5].mimic);
  EXPECT_EQ(drop_stale_mimics(joints), 0);
}

}  // namespace
}  // namespace vantorel::joints
