#include "vantorel/export/moveit/groups.h"

#include <gtest/gtest.h>

#include "vantorel/export/moveit/fixtures_test.h"

namespace vantorel::exporters {
namespace {

using namespace testing;  // NOLINT: the fixtures
using Groups = std::vector<PlanningGroup>;
using Names = std::vector<std::string>;

TEST(MoveItGroups, NoMovableJointNoGroup) {
  EXPECT_EQ(build_planning_groups({}), Groups{});
  EXPECT_EQ(
      build_planning_groups({fix("base", "a"), joint("a", "b", models::JointKind::SPHERICAL),
                             joint("b", "c", models::JointKind::PLANAR), joint("c", "d", models::JointKind::SCREW)}),
      Groups{});
  // One movable joint is no limb.
  EXPECT_EQ(build_planning_groups({fix("base", "a"), rev("a", "b")}),
            (Groups{{.name = "all_joints", .joints = {"j_b"}}}));
}

TEST(MoveItGroups, SixJointArmWithTwoFingers) {
  const Groups groups = build_planning_groups(arm_with_fingers());
  // The longest chain runs into the first finger, so the arm holds it and the
  // second finger is the gripper branch off the arm.
  const Groups expected = {
      {.name = "all_joints",
       .joints = {"j_link1", "j_link2", "j_link3", "j_link4", "j_link5", "j_link6", "j_finger_left", "j_finger_right"}},
      {.name = "arm",
       .joints = {"j_link1", "j_link2", "j_link3", "j_link4", "j_link5", "j_link6", "j_finger_left"},
       .end_effector_link = "finger_left"},
      {.name = "gripper", .joints = {"j_finger_right"}}};
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(build_planning_groups(arm_with_fingers()), groups);  // no state between calls
}

TEST(MoveItGroups, DualArmAndRepeatedLabels) {
  const Groups dual = build_planning_groups(dual_arm());
  ASSERT_EQ(dual.size(), 3u);
  EXPECT_EQ(dual[1], (PlanningGroup{.name = "left_arm",
                                    .joints = {"j_left_shoulder", "j_left_elbow", "j_left_wrist"},
                                    .end_effector_link = "left_wrist"}));
  EXPECT_EQ(dual[2].name, "right_arm");
  EXPECT_EQ(dual[2].end_effector_link, "right_wrist");

  // Two left legs, then an unnamed chain and a one-joint claw off the base
  // (no gripper group on a multi-limb robot).
  const std::vector<models::JointPrediction> joints = {rev("base", "left_hip"),
                                                       rev("left_hip", "left_knee"),
                                                       rev("base", "left_thigh_leg"),
                                                       rev("left_thigh_leg", "foot_l"),
                                                       rev("base", "x1"),
                                                       rev("x1", "x2"),
                                                       rev("base", "claw")};
  Names names;
  for (const auto& g : build_planning_groups(joints)) names.push_back(g.name);
  EXPECT_EQ(names, (Names{"all_joints", "left_leg", "left_leg_2", "chain_3"}));
}

TEST(MoveItGroups, ASingleLimbIsAnArmAndFindsItsGripperFromTheBase) {
  // Links named as a leg; a one-joint jaw hangs straight off the base.
  const std::vector<models::JointPrediction> joints = {rev("base", "left_hip"), rev("left_hip", "left_knee"),
                                                       prism("base", "jaw")};
  const Groups groups = build_planning_groups(joints);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1].name, "arm");
  EXPECT_EQ(groups[2], (PlanningGroup{.name = "gripper", .joints = {"j_jaw"}}));
}

TEST(MoveItGroups, GripperGroupsOfSeveralLimbsAndASecondTree) {
  // Two arms, the right one with two fingers below its wrist (the first
  // lengthens the limb, the second is its gripper, never the left arm's); a
  // separate tree whose joints are in all_joints alone.
  std::vector<models::JointPrediction> joints = dual_arm();
  joints.push_back(prism("right_wrist", "right_finger_1"));
  joints.push_back(prism("right_wrist", "right_finger_2"));
  joints.push_back(rev("island", "i1"));
  joints.push_back(rev("i1", "i2"));
  const Groups groups = build_planning_groups(joints);
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].joints.size(), 10u);
  EXPECT_EQ(groups[1].name, "right_arm");  // now the longest chain, so the first limb
  EXPECT_EQ(groups[1].end_effector_link, "right_finger_1");
  EXPECT_EQ(groups[2].name, "left_arm");
  EXPECT_EQ(groups[3], (PlanningGroup{.name = "right_arm_gripper", .joints = {"j_right_finger_2"}}));
}

TEST(MoveItGroups, JsonForm) {
  const PlanningGroup arm{.name = "arm", .joints = {"j_a", "j_b"}, .end_effector_link = "b"};
  EXPECT_EQ(Json(arm).dump(), R"({"name":"arm","joints":["j_a","j_b"],"endEffectorLink":"b"})");
  EXPECT_EQ(Json(PlanningGroup{.name = "all_joints"}).dump(), R"({"name":"all_joints","joints":[]})");
  EXPECT_EQ(Json(arm).get<PlanningGroup>(), arm);
  EXPECT_EQ(Json::parse(R"({"name": "g"})").get<PlanningGroup>(), PlanningGroup{.name = "g"});
  EXPECT_THROW(Json::parse(R"({"joints": []})").get<PlanningGroup>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace vantorel::exporters
