#include "vantorel/assemble/anchoring.h"

#include <gtest/gtest.h>

#include "vantorel/assemble/chains.h"
#include "vantorel/assemble/fixtures_test.h"

namespace vantorel::assemble {
namespace {

TEST(ShouldAnchorToWorld, OnlyArmsAtAnyConfidence) {
  const RobotClass cases[] = {{"arm", 0.5},   {"arm", 0.95},  {"wheeled", 0.9},
                              {"drone", 0.9}, {"other", 0.0}, {"Arm", 1.0}};
  const std::vector<models::AssemblyPart> parts = {testing::box_part("base")};
  for (const auto& answer : cases) {
    SCOPED_TRACE(answer.first);
    Services s = default_services();
    std::optional<std::string> seen_class;
    s.robot_class = [&](const auto& p, const auto& j, const std::optional<std::string>& rc) {
      EXPECT_EQ(p.size(), 1u);
      EXPECT_TRUE(j.empty());
      seen_class = rc;
      return answer;
    };
    EXPECT_EQ(should_anchor_to_world(parts, {}, "manipulator", s), answer.first == "arm");
    EXPECT_EQ(seen_class, "manipulator");
  }
  EXPECT_FALSE(should_anchor_to_world(parts, {}, std::nullopt, default_services()));
}

TEST(ShouldAnchorToWorld, DefaultServicesClassifyTheRobotFromItsNames) {
  const std::vector<models::AssemblyPart> parts = {testing::box_part("base"), testing::box_part("shoulder"),
                                                   testing::box_part("elbow")};
  std::vector<models::JointPrediction> joints(2);
  joints[0].parent = "base", joints[0].child = "shoulder", joints[0].kind = models::JointKind::REVOLUTE;
  joints[1].parent = "shoulder", joints[1].child = "elbow", joints[1].kind = models::JointKind::REVOLUTE;
  EXPECT_TRUE(should_anchor_to_world(parts, joints, std::nullopt, default_services()));
  // The class text adds votes, it is not the answer: "wheel" and "rover" tie
  // with the arm's two names and the tie goes to "wheeled".
  EXPECT_FALSE(should_anchor_to_world(parts, joints, "wheel rover", default_services()));
  EXPECT_TRUE(should_anchor_to_world({testing::box_part("base")}, {}, "robot arm", default_services()));
}

TEST(FixContinuousZeroLimits, ClearsOnlyZeroRangesOfContinuousJoints) {
  using engine::JointLimits;
  using engine::JointType;
  struct Case {
    JointType type;
    std::optional<JointLimits> before, after;
  };
  const Case cases[] = {
      {JointType::CONTINUOUS, JointLimits{0.0, 0.0, 100.0, 2000.0},
       JointLimits{std::nullopt, std::nullopt, 100.0, 2000.0}},
      {JointType::CONTINUOUS, JointLimits{0.0, 6.28, 1.0, 1.0}, JointLimits{0.0, 6.28, 1.0, 1.0}},
      {JointType::CONTINUOUS, std::nullopt, std::nullopt},
      {JointType::REVOLUTE, JointLimits{0.0, 0.0, 1.0, 1.0}, JointLimits{0.0, 0.0, 1.0, 1.0}},
      {JointType::PRISMATIC, JointLimits{-0.0, 0.0, 1.0, 1.0}, JointLimits{-0.0, 0.0, 1.0, 1.0}},
  };
  engine::RobotBuilder rb("t");
  rb.link("base").root();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    LinkBuilder lb = rb.link("l" + std::to_string(i), "base");
    add_tiny_inertial(lb);
    lb.fixed({.name = "j" + std::to_string(i)});
    lb.commit();
  }
  auto joints = rb.robot().joints;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    joints[i].type = cases[i].type;
    joints[i].limits = cases[i].before;
  }
  rb.robot().joints = joints;
  fix_continuous_zero_limits(rb);
  ASSERT_EQ(rb.robot().joints.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rb.robot().joints[i].name, "j" + std::to_string(i));
    EXPECT_EQ(rb.robot().joints[i].limits, cases[i].after);
  }
}

}  // namespace
}  // namespace vantorel::assemble
