#include "vantorel/joints/gripper.h"

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/joint_tables.h"
#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;

models::JointPrediction finger(const std::string& child, const Vec3& origin = Vec3::Zero(),
                               const Vec3& axis = Vec3::UnitZ(), double confidence = 0.5,
                               const std::string& source = "brep:coaxial-pair", const std::string& parent = "palm") {
  auto j = test_support::joint_between(parent, child, JointKind::REVOLUTE, axis, origin, source);
  j.confidence = confidence;
  j.limits = std::make_pair(-0.5, 0.5);
  return j;
}

TEST(GripperMimics, GroupingBounds) {
  struct Case {
    const char* name;
    models::JointPrediction second;
    std::optional<double> multiplier;
  };
  const Case cases[] = {
      {"mirrored finger 30 mm away", finger("finger_b", {0.03, 0, 0}, -Vec3::UnitZ()), -1.0},
      {"same sense", finger("finger_b", {0.03, 0, 0}), 1.0},
      {"exactly 40 mm", finger("finger_b", {0.04, 0, 0}), 1.0},
      {"41 mm", finger("finger_b", {0.041, 0, 0}), std::nullopt},
      {"7 degrees", finger("finger_b", {0.01, 0, 0}, test_support::tilted_from_z(7)), 1.0},
      {"9 degrees", finger("finger_b", {0.01, 0, 0}, test_support::tilted_from_z(9)), std::nullopt},
      {"another parent", finger("finger_b", {0.01, 0, 0}, Vec3::UnitZ(), 0.5, "x", "wrist"), std::nullopt},
      {"declared mate", finger("finger_b", {0.01, 0, 0}, Vec3::UnitZ(), 0.5, "step:ap242-revolute_pair"),
       std::nullopt},
      {"no token", finger("jaw", {0.01, 0, 0}, Vec3::UnitZ(), 0.5, "x", "plate"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Joints joints = {finger("finger_a"), c.second};
    auto [out, n] = couple_gripper_mimics(joints);
    test_support::expect_coupled_pair(out, n, joints, c.multiplier, false, "+mimic");
  }
}

TEST(GripperMimics, LeaderChoiceAndExistingCouplings) {
  // Only the reference is compared: C is 60 mm from A and stays alone.
  auto [chain, n_chain] = couple_gripper_mimics(
      {finger("link_a"), finger("link_b", {0.03, 0, 0}), finger("link_c", {0.06, 0, 0})});
  EXPECT_EQ(n_chain, 1);
  EXPECT_FALSE(chain[2].mimic);

  // The servo horn leads whatever the confidences; an explicit false leader
  // leaves the whole group passive.
  auto horn = finger("Servo_Horn", {0.01, 0, 0}, Vec3::UnitZ(), 0.2);
  horn.actuated = false;
  auto confident = finger("finger_a", Vec3::Zero(), Vec3::UnitZ(), 0.99);
  confident.actuated = true;
  auto [out, n] = couple_gripper_mimics({confident, horn});
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out[1].actuated, false);
  ASSERT_TRUE(out[0].mimic);
  EXPECT_EQ(out[0].mimic->first, "Servo_Horn");
  EXPECT_EQ(out[0].actuated, false);

  // Equal keys: the earlier leads. A strictly more confident later member
  // leads and the reference follows it.
  auto [equal, n_equal] = couple_gripper_mimics({finger("finger_a"), finger("finger_b", {0.01, 0, 0})});
  EXPECT_EQ(equal[1].mimic->first, "finger_a");
  auto [later, n_later] = couple_gripper_mimics({finger("finger_a"), finger("finger_b", {0.01, 0, 0}, -Vec3::UnitZ(), 0.8)});
  ASSERT_TRUE(later[0].mimic);
  EXPECT_EQ(*later[0].mimic, std::make_pair(std::string("finger_b"), -1.0));

  // A gear follower keeps its gear ratio and its source; sources with a
  // capital Mimic gain the suffix.
  auto gear_follower = finger("gear_b", {0.02, 0, 0}, Vec3::UnitZ(), 0.5, "gear:mimic");
  gear_follower.mimic = std::make_pair(std::string("gear_a"), -2.0);
  auto [gears, n_gears] = couple_gripper_mimics(
      {finger("gear_a"), gear_follower, finger("finger_c", {0.01, 0, 0}, Vec3::UnitZ(), 0.5, "Mimic")});
  EXPECT_EQ(n_gears, 1);
  EXPECT_EQ(gears[1], gear_follower);
  EXPECT_EQ(*gears[2].mimic, std::make_pair(std::string("gear_a"), 1.0));
  EXPECT_EQ(gears[2].source, "Mimic+mimic");

  // A member that already follows another joint never leads either, however
  // confident or servo-driven: leading would clear its gear ratio and hang
  // its own gear leader on it at plus or minus one.
  for (const char* child : {"gear_b", "gear_horn"}) {
    auto coupled = finger(child, {0.03, 0, 0}, Vec3::UnitZ(), 0.9, "gear:mimic");
    coupled.mimic = std::make_pair(std::string("gear_a"), -2.0);
    const Joints pair = {finger("gear_a"), coupled};
    auto [kept, n_kept] = couple_gripper_mimics(pair);
    EXPECT_EQ(n_kept, 0) << child;
    EXPECT_EQ(kept, pair) << child;
  }

  // A base_link parent marks every revolute child; prismatic joints and
  // joints without an axis never take part.
  auto slide = finger("finger_p", {0.01, 0, 0});
  slide.kind = JointKind::PRISMATIC;
  auto no_axis = finger("finger_q", {0.01, 0, 0});
  no_axis.axis = std::nullopt;
  const Joints others = {finger("a", Vec3::Zero(), Vec3::UnitZ(), 0.5, "x", "base_link"), slide, no_axis};
  EXPECT_EQ(couple_gripper_mimics(others).first, others);
  EXPECT_EQ(couple_gripper_mimics({finger("a", Vec3::Zero(), Vec3::UnitZ(), 0.5, "x", "base_link"),
                                   finger("b", {0.01, 0, 0}, Vec3::UnitZ(), 0.5, "x", "base_link")})
                .second,
            1);
  EXPECT_EQ(couple_gripper_mimics({}).second, 0);
}

}  // namespace
}  // namespace vantorel::joints
