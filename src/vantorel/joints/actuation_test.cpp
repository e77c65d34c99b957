/*
 * Checks the three steps that settle whether a joint is driven: marking by motor and passive words
 * in the link names, filling intents still unset, and telling which passive joints are held so.
 * Each table row gives a joint's state before the call and the result wanted after it. An unset
 * intent is a third state beside true and false throughout, and the tests keep it apart from
 * false.
 */
#include "vantorel/joints/actuation.h"

#include <gtest/gtest.h>

#include "test_support/part_tables.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using test_support::joint_between;

TEST(ActuationMarking, NamesDecideIntent) {
  struct Case {
    std::string parent, child;
    JointKind kind;
    std::string source;
    std::optional<bool> before, after;
  };
  const auto unset = std::optional<bool>{};
  // Motor words are searched before passive ones, so "caster_servo" becomes actuated. "drive" and
  // "bldc" must stand as whole words: a space or hyphen ends a word, but an underscore or digit
  // does not, so "left drive" matches while "left_drive" and "drive2" keep what they had. "free
  // wheel" allows a space, an underscore or nothing between its halves, not a hyphen. In the
  // "axle_free" row the match spans the joined parent and child names. Fixed joints and "human"
  // sources are passed over before any name is read.
  const std::vector<Case> cases = {
      {"motor_mount", "base", JointKind::FIXED, "default", unset, unset},
      {"arm", "servo_horn", JointKind::REVOLUTE, "human", false, false},
      {"arm", "servo_horn", JointKind::REVOLUTE, "human:review", unset, unset},
      {"base", "Wheel_Motor_L", JointKind::REVOLUTE, "", unset, true},
      {"base", "front_caster", JointKind::CONTINUOUS, "geom:wheel", true, false},
      {"base", "caster_servo", JointKind::CONTINUOUS, "geom:wheel", false, true},
      {"base", "motorcycle_frame", JointKind::REVOLUTE, "default", unset, true},
      {"base", "linear_actuator_rod", JointKind::PRISMATIC, "default", unset, true},
      {"base", "hydrolic_arm", JointKind::REVOLUTE, "default", unset, true},
      {"base", "rollerblade_plate", JointKind::REVOLUTE, "default", true, false},
      {"base", "left drive", JointKind::REVOLUTE, "default", unset, true},
      {"base", "drive-unit", JointKind::REVOLUTE, "default", unset, true},
      {"base", "BLDC 2207", JointKind::SPHERICAL, "default", unset, true},
      {"base", "left_drive", JointKind::REVOLUTE, "default", false, false},
      {"base", "drive2", JointKind::REVOLUTE, "default", unset, unset},
      {"base", "bldc_2207", JointKind::REVOLUTE, "default", unset, unset},
      {"base", "free_wheel", JointKind::CONTINUOUS, "default", true, false},
      {"base", "free wheel", JointKind::CONTINUOUS, "default", true, false},
      {"base", "free-wheel", JointKind::CONTINUOUS, "default", true, true},
      {"axle_free", "wheel", JointKind::CONTINUOUS, "default", unset, false},
      {"plate", "link", JointKind::SCREW, "default", true, true},
  };
  // All rows go through one call and are matched back by index, so the marking must keep length
  // and order.
  Joints joints;
  for (const auto& c : cases) {
    auto j = joint_between(c.parent, c.child, c.kind, std::nullopt, models::Vec3::Zero(), c.source);
    j.actuated = c.before;
    joints.push_back(j);
  }
  const Joints once = mark_actuation(joints);
  ASSERT_EQ(once.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].parent + " " + cases[i].child);
    EXPECT_EQ(once[i].actuated, cases[i].after);
  }
  // Marking a second time changes nothing, because the result depends on names, kind and source,
  // and a set intent does not block a rewrite to the same value.
  EXPECT_EQ(mark_actuation(once), once);
  EXPECT_TRUE(mark_actuation({}).empty());
}

// A gripper's second finger follows the first through a mimic coupling: it
// stays passive whatever its name says; an undecided follower is named as
// any joint is.
TEST(ActuationMarking, PassiveMimicFollowersStayPassive) {
  // The parent name "servo_body" holds a motor word, so only the passive mark on the follower can
  // stop it being actuated. Order matters for callers: default_actuated turns an unset follower to
  // false, after which mark_actuation skips it, whereas marking first makes this one true.
  const std::optional<bool> unset;
  for (const auto& [before, after] : {std::pair{std::optional<bool>(false), std::optional<bool>(false)},
                                      std::pair{unset, std::optional<bool>(true)}}) {
    auto follower = joint_between("servo_body", "finger_r", JointKind::PRISMATIC);
    follower.mimic = std::pair<std::string, double>{"finger_l", -1.0};
    follower.actuated = before;
    EXPECT_EQ(mark_actuation({follower})[0].actuated, after);
  }
}

TEST(DefaultActuated, FillsOnlyUnsetIntentOfMovableJoints) {
  struct Case {
    JointKind kind;
    std::optional<bool> before;
    bool follower;
    std::optional<bool> after;
  };
  // A follower gets false only where its intent was unset; the continuous follower already set to
  // true keeps it. A fixed joint is left as it came, whether unset or false.
  const std::vector<Case> cases = {
      {JointKind::FIXED, std::nullopt, false, std::nullopt},
      {JointKind::REVOLUTE, std::nullopt, false, true},
      {JointKind::REVOLUTE, std::nullopt, true, false},
      {JointKind::PRISMATIC, false, false, false},
      {JointKind::CONTINUOUS, true, true, true},
      {JointKind::SCREW, std::nullopt, false, true},
      {JointKind::FIXED, false, false, false},
  };
  Joints joints;
  for (const auto& c : cases) {
    auto j = joint_between("p", "c", c.kind);
    j.actuated = c.before;
    // Only the presence of a mimic is looked at, so the leader "x" need not exist in the list.
    if (c.follower) j.mimic = std::pair<std::string, double>{"x", 1.0};
    joints.push_back(j);
  }
  // Works on the list in place, unlike mark_actuation, which takes its own copy and returns it.
  default_actuated(joints);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(joints[i].actuated, cases[i].after);
  }
}

// Held passive: what a person or an assembly contract said, never what the
// names or a detector made of the joint.
TEST(ActuationMarking, PassiveOnlyWhereAPersonOrAContractSaidSo) {
  // Three things must hold together: a movable kind, an intent of exactly false, and a source
  // starting with "human" or "contract:". An unset intent does not compare equal to false, so the
  // second contract row is not held, and a fixed joint is not held even with a person's false.
  const struct {
    JointKind kind;
    const char* source;
    std::optional<bool> actuated;
    bool held;
  } cases[] = {
      {JointKind::REVOLUTE, "human:review", false, true},
      {JointKind::CONTINUOUS, "contract:cad", false, true},
      {JointKind::REVOLUTE, "contract:cad", std::nullopt, false},
      {JointKind::REVOLUTE, "contract:cad", true, false},
      {JointKind::CONTINUOUS, "geom:wheel", false, false},
      {JointKind::FIXED, "human:review", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto j = joint_between("base", "turret", c.kind, std::nullopt, models::Vec3::Zero(), c.source);
    j.actuated = c.actuated;
    EXPECT_EQ(held_passive(j), c.held);
  }
}

}  // namespace
}  // namespace vantorel::joints
