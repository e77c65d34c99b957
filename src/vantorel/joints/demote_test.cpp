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
  EXPECT_EQ(drop_stale_mimics(joints), (std::vector<DroppedMimic>{
                                          {"finger_2", "finger"}, {"finger_3", "finger"}, {"nail", "nowhere"}}));
  EXPECT_FALSE(joints[1].mimic);
  EXPECT_EQ(joints[1].kind, JointKind::REVOLUTE);
  EXPECT_EQ(joints[1].source, "guess:no-motion(held)");
  EXPECT_FALSE(joints[2].mimic);
  ASSERT_TRUE(joints[4].mimic);
  EXPECT_EQ(joints[4].mimic->first, "thumb");
  EXPECT_EQ(joints[4].source, "guess:no-motion(held)+mimic");
  EXPECT_FALSE(joints[5].mimic);
  EXPECT_TRUE(drop_stale_mimics(joints).empty());
}

// Where a closed chain gives a part two joints, the tree keeps the first
// onto it: a twin of that part follows the first, moving or not; and a gear
// follower set free says it follows nothing.
TEST(Demote, TheLeaderIsTheFirstJointOntoItsPart) {
  struct Case {
    const char* what;
    JointKind first;
    JointKind second;
    bool kept;
  };
  const Case cases[] = {
      {"the first moves", JointKind::REVOLUTE, JointKind::FIXED, true},
      {"only a later one moves", JointKind::FIXED, JointKind::REVOLUTE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Joints joints = {make_joint("palm", "finger", c.first, 0.8), make_joint("wrist", "finger", c.second, 0.8),
                     follower("finger_2", "finger", JointKind::REVOLUTE)};
    joints[2].source = "gear:mimic";
    const auto dropped = drop_stale_mimics(joints);
    EXPECT_EQ(dropped.empty(), c.kept);
    EXPECT_EQ(joints[2].mimic.has_value(), c.kept);
    EXPECT_EQ(joints[2].source, c.kept ? "gear:mimic" : "gear:freed");
  }
}

TEST(Demote, TheNoteNamesEveryDroppedCoupling) {
  EXPECT_EQ(dropped_mimics_note({}), "");
  EXPECT_EQ(dropped_mimics_note({{"finger_2", "finger"}, {"nail", "thumb"}}),
            "2 coupling(s) dropped, the joint followed written fixed or gone: the joint onto 'finger_2' follows "
            "'finger' no more, the joint onto 'nail' follows 'thumb' no more");
}

}  // namespace
}  // namespace vantorel::joints
