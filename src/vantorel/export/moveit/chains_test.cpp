#include "vantorel/export/moveit/chains.h"

#include <gtest/gtest.h>

#include "vantorel/export/moveit/fixtures_test.h"

namespace vantorel::exporters {
namespace {

// The gripper branch off one limb.
JointIndices gripper_chain(const std::vector<models::JointPrediction>& joints, const JointIndices& arm_chain,
                           const std::optional<std::string>& root) {
  return gripper_chains(joints, {arm_chain}, root).front();
}

using namespace testing;  // NOLINT: the fixtures

TEST(MoveItChains, RootIsTheFirstParentThatIsNobodysChild) {
  EXPECT_EQ(chain_root({}), std::nullopt);
  // Listed child first: a -> b before base -> a.
  EXPECT_EQ(chain_root({rev("a", "b"), rev("base", "a")}), "base");
  // Only a cycle makes every parent a child: the first joint's parent.
  EXPECT_EQ(chain_root({rev("a", "b"), rev("b", "a")}), "a");
}

TEST(MoveItChains, LongestChainAndLeafChains) {
  // A tool flange hangs off the arm by a fixed joint; a second, separate
  // tree (x -> y -> z) is never walked.
  const std::vector<models::JointPrediction> joints = {rev("base", "l1"), rev("l1", "l2"), fix("l2", "flange"),
                                                       rev("x", "y"),     rev("y", "z"),   rev("base", "side")};
  EXPECT_EQ(longest_movable_chain(joints), (JointIndices{0, 1}));
  EXPECT_EQ(all_leaf_chains(joints), (std::vector<JointIndices>{{0, 1}, {5}}));

  // Two chains of equal length: the one walked first wins, also as first limb.
  const std::vector<models::JointPrediction> equal = {rev("base", "a1"), rev("base", "b1"), rev("a1", "a2"),
                                                      rev("b1", "b2")};
  EXPECT_EQ(longest_movable_chain(equal), (JointIndices{0, 2}));
  EXPECT_EQ(movable_limbs(equal), (std::vector<JointIndices>{{0, 2}, {1, 3}}));
}

TEST(MoveItChains, AJointIsItsIndexNotItsFields) {
  // A record equal in every field to a limb joint is still outside the limb:
  // the gripper search steps over it.
  const std::vector<models::JointPrediction> joints = {rev("base", "a"), prism("a", "hand"), prism("a", "hand")};
  EXPECT_EQ(gripper_chain(joints, {0, 1}, std::nullopt), (JointIndices{2}));
}

TEST(MoveItChains, ALaterChainIsALimbOnlyWithTwoFreshJoints) {
  // Four shared joints; one branch adds one joint, another adds two.
  std::vector<models::JointPrediction> joints = {rev("base", "s1"), rev("s1", "s2"), rev("s2", "s3"), rev("s3", "s4"),
                                                 rev("s4", "t1"),   rev("t1", "t2"), rev("s4", "one")};
  EXPECT_EQ(movable_limbs(joints), (std::vector<JointIndices>{{0, 1, 2, 3, 4, 5}}));
  joints.push_back(rev("one", "two"));
  EXPECT_EQ(movable_limbs(joints), (std::vector<JointIndices>{{0, 1, 2, 3, 4, 5}, {6, 7}}));
}

TEST(MoveItChains, ACyclicListEnds) {
  const std::vector<models::JointPrediction> joints = {rev("base", "a"), rev("a", "b"), rev("b", "a"), rev("b", "base"),
                                                       rev("b", "finger")};
  EXPECT_EQ(chain_root(joints), "base");
  EXPECT_EQ(longest_movable_chain(joints), (JointIndices{0, 1, 4}));
  EXPECT_EQ(movable_limbs(joints), (std::vector<JointIndices>{{0, 1, 4}}));
  EXPECT_EQ(gripper_chain(joints, {0}, "base"), (JointIndices{1, 4}));
}

TEST(MoveItChains, LimbLabels) {
  struct Case {
    std::vector<std::string> links;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {{"left_upper_arm", "left_forearm"}, "left_arm"},
      {{"FL_hip", "FL_thigh", "FL_calf"}, "leg"},
      // A side letter must stand between underscores or at a name's end, so
      // "_link" and "_lower" carry none.
      {{"fl_hip_link", "fl_thigh_link", "fl_calf_link"}, "leg"},
      {{"FR_SHOULDER", "FR_UPPER_LEG", "FR_LOWER_LEG"}, "leg"},
      {{"l_shoulder", "l_elbow"}, "left_arm"},
      {{"hip_r", "knee_r"}, "right_leg"},
      {{"arm_l_link", "wrist"}, "left_arm"},
      {{"left_1", "left_2"}, "left_arm"},
      {{"left_hip", "right_knee"}, "left_leg"},
      {{"leg_a", "shoulder_b"}, "leg"},
      {{"base2", "body3"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links.front());
    std::vector<models::JointPrediction> joints;
    JointIndices chain;
    std::string parent = "base";
    for (const auto& link : c.links) {
      chain.push_back(joints.size());
      joints.push_back(rev(parent, link));
      parent = link;
    }
    EXPECT_EQ(limb_name(joints, chain), c.label);
  }
  EXPECT_EQ(limb_name({}, {}), std::nullopt);
}

TEST(MoveItChains, GripperBranches) {
  EXPECT_TRUE(is_gripper_link("Handle_Bar"));
  EXPECT_TRUE(is_gripper_link("LEFT_FINGER"));
  EXPECT_FALSE(is_gripper_link("wrist"));

  // Off the wrist: tool_roll (no gripper word) and below it finger_a; a
  // second branch of one finger joint, equally long as the first finger alone.
  const std::vector<models::JointPrediction> joints = {rev("base", "shoulder"),    rev("shoulder", "wrist"),
                                                       rev("wrist", "tool_roll"),  prism("tool_roll", "finger_a"),
                                                       prism("wrist", "finger_b"), prism("wrist", "finger_c")};
  EXPECT_EQ(gripper_chain(joints, {0, 1}, std::nullopt), (JointIndices{2, 3}));
  // Two single-joint fingers: the first listed.
  const std::vector<models::JointPrediction> two = {rev("base", "shoulder"), rev("shoulder", "wrist"),
                                                    prism("wrist", "finger_1"), prism("wrist", "finger_2")};
  EXPECT_EQ(gripper_chain(two, {0, 1}, std::nullopt), (JointIndices{2}));
  // A fixed joint onto a gripper link records the path reached so far.
  const std::vector<models::JointPrediction> fixed_hand = {rev("base", "a"), rev("a", "b"), rev("b", "roll"),
                                                           fix("roll", "hand")};
  EXPECT_EQ(gripper_chain(fixed_hand, {0, 1}, std::nullopt), (JointIndices{2}));
  // A gripper hung straight off the base is found only from the root.
  const std::vector<models::JointPrediction> off_base = {rev("base", "a"), rev("a", "b"), rev("base", "claw")};
  EXPECT_EQ(gripper_chain(off_base, {0, 1}, "base"), (JointIndices{2}));
  EXPECT_EQ(gripper_chain(off_base, {0, 1}, std::nullopt), JointIndices{});
  // Many limbs at once answer as each alone.
  const std::vector<JointIndices> limbs = {{0, 1}, {0}, {}, {1}};
  for (const auto& robot : {joints, two, fixed_hand, off_base}) {
    for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>("base")}) {
      std::vector<JointIndices> each;
      for (const JointIndices& limb : limbs) each.push_back(gripper_chain(robot, limb, root));
      EXPECT_EQ(gripper_chains(robot, limbs, root), each);
    }
  }
}

}  // namespace
}  // namespace vantorel::exporters
