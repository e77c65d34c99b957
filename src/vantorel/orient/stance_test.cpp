// How small generated robots stand: a quadruped on its feet, a biped on its
// two, an arm on the plate it is mounted by (or hanging from it), each as
// given, turned at random and laid Y-up.

#include "vantorel/orient/stance.h"

#include <algorithm>
#include <map>
#include <numbers>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "test_support/part_tables.h"
#include "test_support/vehicles.h"

namespace vantorel::orient {
namespace {

using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::box_part;

struct Robot {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

JointPrediction link(const std::string& parent, const std::string& child) {
  return test_support::joint_between(parent, child, JointKind::REVOLUTE, Vec3::UnitY(), Vec3::Zero(), "geometric");
}

// A trunk on four legs, each a thigh and a shank ending in a foot at z = 0.
Robot quadruped() {
  Robot r;
  r.parts.push_back(box_part("trunk", Vec3(0.6, 0.3, 0.12), Vec3(0, 0, 0.5)));
  for (const auto& [name, x, y] : {std::tuple{"lf", 0.25, 0.12}, {"rf", 0.25, -0.12}, {"lh", -0.25, 0.12},
                                   {"rh", -0.25, -0.12}}) {
    const std::string leg(name);
    r.parts.push_back(box_part(leg + "_thigh", Vec3(0.04, 0.04, 0.2), Vec3(x, y, 0.34)));
    r.parts.push_back(box_part(leg + "_shank", Vec3(0.03, 0.03, 0.2), Vec3(x, y, 0.14)));
    r.parts.push_back(box_part(leg + "_foot", Vec3(0.04, 0.04, 0.04), Vec3(x, y, 0.02)));
    r.joints.push_back(link("trunk", leg + "_thigh"));
    r.joints.push_back(link(leg + "_thigh", leg + "_shank"));
    r.joints.push_back(link(leg + "_shank", leg + "_foot"));
  }
  return r;
}

// A plate on the floor, a column on it and an upper arm reaching out
// sideways (mounted overhead when `hanging`: the plate on top, all below it).
Robot arm(bool hanging = false) {
  const double s = hanging ? -1.0 : 1.0;
  Robot r;
  r.parts.push_back(box_part("plate", Vec3(0.3, 0.3, 0.02), Vec3(0, 0, s * 0.01)));
  r.parts.push_back(box_part("column", Vec3(0.06, 0.06, 0.4), Vec3(0, 0, s * 0.22)));
  r.parts.push_back(box_part("upper", Vec3(0.4, 0.05, 0.05), Vec3(0.2, 0, s * 0.45)));
  r.joints = {link("plate", "column"), link("column", "upper")};
  return r;
}

void turn(Robot& r, const Eigen::Matrix3d& R) {
  for (auto& p : r.parts) p.mesh.vertices = p.mesh.vertices * R.transpose();
}

const Eigen::Matrix3d kYUp = Eigen::AngleAxisd(-std::numbers::pi / 2, Vec3::UnitX()).toRotationMatrix();
const Eigen::Matrix3d kTurn = Eigen::AngleAxisd(1.1, Vec3(1, -2, 0.5).normalized()).toRotationMatrix();

TEST(Stance, QuadrupedStandsOnItsFeet) {
  struct Case {
    const char* name;
    Eigen::Matrix3d turn;
    std::optional<Vec3> declared;
  };
  for (const Case& c : {Case{"as given", Eigen::Matrix3d::Identity(), Vec3::UnitY()},
                        Case{"turned", kTurn, std::nullopt}, Case{"Y-up", kYUp, Vec3::UnitY()},
                        Case{"on its back", Eigen::Matrix3d(Vec3(1, -1, -1).asDiagonal()), std::nullopt}}) {
    SCOPED_TRACE(c.name);
    Robot r = quadruped();
    turn(r, c.turn);
    const auto stance = find_stance(r.parts, r.joints, c.declared);
    ASSERT_TRUE(stance);
    EXPECT_LT((stance->up - c.turn * Vec3::UnitZ()).norm(), 1e-9) << stance->up.transpose();
    EXPECT_EQ(stance->keeps_frame, c.turn.isIdentity());
    EXPECT_EQ(stance->evidence.rfind("standing on the ends of 4 limbs", 0), 0u) << stance->evidence;
    EXPECT_EQ(r.parts[static_cast<std::size_t>(stance->base)].mesh.name, "trunk");
    EXPECT_FALSE(stance->rehang);
  }
}

TEST(Stance, ArmStandsOnItsPlateOrHangsFromIt) {
  {
    SCOPED_TRACE("upright: kept, though the arm reaches out past the plate");
    Robot r = arm();
    const auto stance = find_stance(r.parts, r.joints, Vec3::UnitY());
    ASSERT_TRUE(stance);
    EXPECT_TRUE(stance->keeps_frame);
    EXPECT_EQ(stance->evidence, "standing on the flat face of its base 'plate'");
  }
  {
    SCOPED_TRACE("turned at random: the plate's face is the measured floor");
    Robot r = arm();
    turn(r, kTurn);
    const auto stance = find_stance(r.parts, r.joints, std::nullopt);
    ASSERT_TRUE(stance);
    EXPECT_TRUE(stance->measured);
    EXPECT_LT((stance->up - kTurn * Vec3::UnitZ()).norm(), 1e-9);
  }
  {
    SCOPED_TRACE("hanging as given: kept");
    Robot r = arm(true);
    const auto stance = find_stance(r.parts, r.joints, std::nullopt);
    ASSERT_TRUE(stance);
    EXPECT_TRUE(stance->keeps_frame);
    EXPECT_EQ(stance->evidence, "hanging from its base 'plate', mounted overhead");
  }
  {
    SCOPED_TRACE("hanging, Y-up: only the declared axis says it hangs");
    Robot r = arm(true);
    turn(r, kYUp);
    const auto with_word = find_stance(r.parts, r.joints, Vec3::UnitY());
    ASSERT_TRUE(with_word);
    EXPECT_LT((with_word->up - Vec3::UnitY()).norm(), 1e-9);
    const auto without = find_stance(r.parts, r.joints, std::nullopt);
    ASSERT_TRUE(without);
    EXPECT_LT((without->up + Vec3::UnitY()).norm(), 1e-9);
  }
}

TEST(Stance, DeclaredAxisIsWeighedNotObeyed) {
  // A quadruped drawn Z-up in a format that declares +Y: it stands already.
  Robot upright = quadruped();
  const auto kept = find_stance(upright.parts, upright.joints, Vec3::UnitY());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->keeps_frame);
  // Laid on its side with +Y declared up, where it cannot stand: the feet decide.
  Robot side = quadruped();
  turn(side, Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitY()).toRotationMatrix());
  const auto stance = find_stance(side.parts, side.joints, Vec3::UnitY());
  ASSERT_TRUE(stance);
  EXPECT_LT((stance->up - Vec3(1, 0, 0)).norm(), 1e-9);
}

TEST(Stance, ContactTreeRootedMidArmHangsFromThePlate) {
  Robot r = arm();
  r.joints = {link("column", "plate"), link("column", "upper")};
  const auto stance = find_stance(r.parts, r.joints, std::nullopt);
  ASSERT_TRUE(stance);
  EXPECT_TRUE(stance->keeps_frame);
  EXPECT_EQ(r.parts[static_cast<std::size_t>(stance->base)].mesh.name, "plate");
  EXPECT_TRUE(stance->rehang);
}

// A round 4 m pole standing as given, a cart on it carrying a 2 m bar out
// sideways, and a chain of small parts hanging below the cart: the pole,
// the largest part and an end of the tree, is what the rest is mounted by,
// though it has no flat face but its ends and the bar's side is far larger.
Robot pole_and_cart() {
  Robot r;
  AssemblyPart pole = test_support::wheel_part("pole", Vec3::Zero(), 0.05, 4.0);
  const Eigen::Matrix3d upright = Eigen::AngleAxisd(std::numbers::pi / 2, Vec3::UnitX()).toRotationMatrix();
  pole.mesh.vertices = pole.mesh.vertices * upright.transpose();
  r.parts.push_back(std::move(pole));
  r.parts.push_back(box_part("cart", Vec3(0.1, 0.3, 0.6), Vec3(0, 0.2, 0)));
  r.parts.push_back(box_part("bar", Vec3(2.0, 0.1, 0.1), Vec3(1.0, 0.4, 0)));
  r.joints = {link("pole", "cart"), link("cart", "bar")};
  std::string above = "cart";
  for (int k = 0; k < 8; ++k) {
    const std::string name = "weight_" + std::to_string(k);
    r.parts.push_back(box_part(name, Vec3(0.1, 0.1, 0.1), Vec3(0, 0.3, -0.35 - 0.2 * k)));
    r.joints.push_back(link(above, name));
    above = name;
  }
  return r;
}

// The tree is hung afresh from a better base only where it hangs from a
// part in the middle of the chain or from a smaller end of it: an end that
// is the robot's largest part keeps it, a marker above it (a frame's dummy
// geometry, which hands the root's role on) or not; the marker, named as no
// base, then hangs from it too.
TEST(Stance, ATreeHungFromItsLargestEndKeepsIt) {
  struct Case {
    const char* name;
    Robot robot;
    const char* base;
    bool rehang;
  };
  Robot from_upper = arm();
  from_upper.joints = {link("upper", "column"), link("column", "plate")};
  Robot marked = pole_and_cart();
  marked.parts.push_back(box_part("dummy", Vec3(0.01, 0.01, 0.01), Vec3(0, 0, -2.1)));
  marked.joints.insert(marked.joints.begin(), link("dummy", "pole"));
  // A CAD export's numbered body ("Body3") names no base: the bar stays an end.
  Robot numbered = pole_and_cart();
  numbered.parts[2].mesh.name = "Body3";
  numbered.joints[1].child = "Body3";
  for (const Case& c : {Case{"a pole carrying a cart", pole_and_cart(), "pole", false},
                        Case{"the pole under a marker", marked, "pole", true},
                        Case{"the bar a numbered body", numbered, "pole", false},
                        Case{"an arm rooted at its plate", arm(), "plate", false},
                        Case{"an arm rooted at its upper arm's end", from_upper, "plate", true}}) {
    SCOPED_TRACE(c.name);
    const auto stance = find_stance(c.robot.parts, c.robot.joints, Vec3::UnitY());
    ASSERT_TRUE(stance);
    EXPECT_TRUE(stance->keeps_frame) << stance->evidence;
    EXPECT_EQ(c.robot.parts[static_cast<std::size_t>(stance->base)].mesh.name, c.base) << stance->evidence;
    EXPECT_EQ(stance->rehang, c.rehang);
  }
}

TEST(Stance, BipedStandsOnTwoFeet) {
  Robot r;
  r.parts.push_back(box_part("pelvis", Vec3(0.2, 0.3, 0.1), Vec3(0, 0, 0.6)));
  for (const auto& [side, y] : {std::pair{"l", 0.1}, std::pair{"r", -0.1}}) {
    const std::string s(side);
    r.parts.push_back(box_part(s + "_thigh", Vec3(0.05, 0.05, 0.28), Vec3(0, y, 0.41)));
    r.parts.push_back(box_part(s + "_shin", Vec3(0.04, 0.04, 0.24), Vec3(0, y, 0.15)));
    r.parts.push_back(box_part(s + "_foot", Vec3(0.12, 0.06, 0.03), Vec3(0.02, y, 0.015)));
  }
  r.joints = {link("pelvis", "l_thigh"), link("l_thigh", "l_shin"), link("l_shin", "l_foot"),
              link("pelvis", "r_thigh"), link("r_thigh", "r_shin"), link("r_shin", "r_foot")};
  for (const Eigen::Matrix3d& R : {Eigen::Matrix3d(Eigen::Matrix3d::Identity()), kYUp}) {
    Robot t = r;
    turn(t, R);
    const auto stance = find_stance(t.parts, t.joints, Vec3::UnitY());
    ASSERT_TRUE(stance);
    EXPECT_LT((stance->up - R * Vec3::UnitZ()).norm(), 1e-9);
    EXPECT_EQ(stance->evidence.rfind("standing on the ends of 2 limbs", 0), 0u) << stance->evidence;
  }
}

// A pelvis on two legs, a torso and a head on it, two arms hanging down or
// reaching out sideways, each ending in a hand.
Robot humanoid(bool reach_out) {
  Robot r;
  r.parts.push_back(box_part("pelvis", Vec3(0.2, 0.3, 0.1), Vec3(0, 0, 0.6)));
  r.parts.push_back(box_part("torso", Vec3(0.2, 0.34, 0.4), Vec3(0, 0, 0.85)));
  r.parts.push_back(box_part("head", Vec3(0.15, 0.15, 0.15), Vec3(0, 0, 1.13)));
  r.joints = {link("pelvis", "torso"), link("torso", "head")};
  for (const auto& [side, y] : {std::pair{"l", 1.0}, std::pair{"r", -1.0}}) {
    const std::string s(side);
    r.parts.push_back(box_part(s + "_thigh", Vec3(0.05, 0.05, 0.28), Vec3(0, 0.1 * y, 0.41)));
    r.parts.push_back(box_part(s + "_shin", Vec3(0.04, 0.04, 0.24), Vec3(0, 0.1 * y, 0.15)));
    r.parts.push_back(box_part(s + "_foot", Vec3(0.12, 0.06, 0.03), Vec3(0.02, 0.1 * y, 0.015)));
    if (reach_out) {
      r.parts.push_back(box_part(s + "_upper_arm", Vec3(0.05, 0.26, 0.05), Vec3(0, 0.32 * y, 1.0)));
      r.parts.push_back(box_part(s + "_forearm", Vec3(0.04, 0.24, 0.04), Vec3(0, 0.57 * y, 1.0)));
      r.parts.push_back(box_part(s + "_hand", Vec3(0.03, 0.1, 0.06), Vec3(0, 0.74 * y, 1.0)));
    } else {
      r.parts.push_back(box_part(s + "_upper_arm", Vec3(0.05, 0.05, 0.26), Vec3(0, 0.22 * y, 0.9)));
      r.parts.push_back(box_part(s + "_forearm", Vec3(0.04, 0.04, 0.24), Vec3(0, 0.22 * y, 0.65)));
      r.parts.push_back(box_part(s + "_hand", Vec3(0.03, 0.06, 0.1), Vec3(0, 0.22 * y, 0.48)));
    }
    r.joints.push_back(link("pelvis", s + "_thigh"));
    r.joints.push_back(link(s + "_thigh", s + "_shin"));
    r.joints.push_back(link(s + "_shin", s + "_foot"));
    r.joints.push_back(link("torso", s + "_upper_arm"));
    r.joints.push_back(link(s + "_upper_arm", s + "_forearm"));
    r.joints.push_back(link(s + "_forearm", s + "_hand"));
  }
  return r;
}

// A humanoid stands on its two legs, not on its side on an arm and both
// feet, whether its arms hang down or reach out sideways.
TEST(Stance, HumanoidStandsOnItsLegs) {
  for (const bool reach_out : {false, true}) {
    SCOPED_TRACE(reach_out ? "arms out" : "arms down");
    const Robot r = humanoid(reach_out);
    for (const Eigen::Matrix3d& R : {Eigen::Matrix3d(Eigen::Matrix3d::Identity()), kYUp}) {
      Robot t = r;
      turn(t, R);
      const auto stance = find_stance(t.parts, t.joints, Vec3::UnitY());
      ASSERT_TRUE(stance);
      EXPECT_LT((stance->up - R * Vec3::UnitZ()).norm(), 1e-9) << stance->up.transpose();
      EXPECT_EQ(stance->evidence.rfind("standing on the ends of 2 limbs", 0), 0u) << stance->evidence;
    }
  }
}

// A humanoid whose contact tree hangs its left foot from its right one (the
// feet touch at rest) reads no pair of legs; it is still no robot mounted by
// a part: it keeps its pelvis, free, and takes only its up from the reading.
TEST(Stance, ALeggedBodyIsNeverMountedByOneOfItsParts) {
  Robot r = humanoid(false);
  for (auto& j : r.joints) {
    if (j.child == "l_foot") j.parent = "r_foot";
  }
  const auto stance = find_stance(r.parts, r.joints, Vec3::UnitY());
  ASSERT_TRUE(stance);
  EXPECT_TRUE(stance->keeps_frame) << stance->evidence;
  EXPECT_EQ(stance->support, Support::kResting) << stance->evidence;
  EXPECT_FALSE(stance->rehang) << stance->evidence;
  EXPECT_NE(stance->evidence.find("(legged, not mounted)"), std::string::npos) << stance->evidence;
  // Named as no legged body, the same tree may be read as mounted, but
  // never by a foot.
  for (auto& p : r.parts) {
    if (p.mesh.name == "pelvis") p.mesh.name = "hub";
  }
  for (auto& j : r.joints) {
    if (j.parent == "pelvis") j.parent = "hub";
  }
  const auto mounted = find_stance(r.parts, r.joints, Vec3::UnitY());
  ASSERT_TRUE(mounted);
  EXPECT_EQ(mounted->evidence.find("foot"), std::string::npos) << mounted->evidence;
}

// An arm folded down so that its plate and the tips of its gripper's two
// fingers rest on the floor, its contact tree rooted at the wrist: three
// chains end on the floor, but the plate's chain and two slight fingers are
// no set of legs.
Robot gripper_arm_rooted_at_wrist() {
  Robot r;
  r.parts.push_back(box_part("plate", Vec3(0.3, 0.3, 0.02), Vec3(0, 0, 0.01)));
  r.parts.push_back(box_part("column", Vec3(0.06, 0.06, 0.4), Vec3(0, 0, 0.22)));
  r.parts.push_back(box_part("upper", Vec3(0.4, 0.05, 0.05), Vec3(0.2, 0, 0.45)));
  r.parts.push_back(box_part("wrist", Vec3(0.06, 0.06, 0.1), Vec3(0.4, 0, 0.37)));
  r.joints = {link("wrist", "upper"), link("upper", "column"), link("column", "plate")};
  for (const auto& [name, y] : {std::pair{"finger_1", 0.03}, std::pair{"finger_2", -0.03}}) {
    const std::string f(name);
    r.parts.push_back(box_part(f, Vec3(0.02, 0.02, 0.25), Vec3(0.4, y, 0.185)));
    r.parts.push_back(box_part(f + "_tip", Vec3(0.02, 0.02, 0.06), Vec3(0.4, y, 0.03)));
    r.joints.push_back(link("wrist", f));
    r.joints.push_back(link(f, f + "_tip"));
  }
  return r;
}

TEST(Stance, StandsOnlyOnLegsAlikeInSize) {
  struct Case {
    const char* name;
    Robot robot;
    const char* evidence;
    const char* base;
  };
  for (const Case& c : {Case{"gripper arm", gripper_arm_rooted_at_wrist(),
                             "standing on the flat face of its base 'plate'", "plate"},
                        Case{"quadruped", quadruped(), "standing on the ends of 4 limbs", "trunk"}}) {
    SCOPED_TRACE(c.name);
    const auto stance = find_stance(c.robot.parts, c.robot.joints, std::nullopt);
    ASSERT_TRUE(stance);
    EXPECT_TRUE(stance->keeps_frame);
    EXPECT_EQ(stance->evidence, c.evidence);
    EXPECT_EQ(c.robot.parts[static_cast<std::size_t>(stance->base)].mesh.name, c.base);
  }
}

// A parallel gripper drawn upright: its base on the floor, two fingers of a
// knuckle and a tip each reaching up from it.
Robot gripper(const std::string& finger) {
  Robot r;
  r.parts.push_back(box_part("gripper_base", Vec3(0.1, 0.1, 0.08), Vec3(0, 0, 0.04)));
  for (const auto& [side, y] : {std::pair{"left_", 0.03}, std::pair{"right_", -0.03}}) {
    const std::string s(side);
    r.parts.push_back(box_part(s + "knuckle", Vec3(0.02, 0.02, 0.06), Vec3(0, y, 0.11)));
    r.parts.push_back(box_part(s + finger, Vec3(0.02, 0.02, 0.06), Vec3(0, y, 0.17)));
    r.joints.push_back(link("gripper_base", s + "knuckle"));
    r.joints.push_back(link(s + "knuckle", s + finger));
  }
  return r;
}

// A quadruped with its legs folded flat beside its body, as its zero pose
// draws it: hips, thighs, shanks and toes all at the body's height.
Robot folded_quadruped() {
  Robot r;
  r.parts.push_back(box_part("body", Vec3(0.335, 0.24, 0.104), Vec3::Zero()));
  for (const auto& [name, x, y] : {std::tuple{"fl", 0.22, 1.0}, {"fr", 0.22, -1.0}, {"hl", -0.22, 1.0},
                                   {"hr", -0.22, -1.0}}) {
    const std::string leg(name);
    r.parts.push_back(box_part(leg + "_hip", Vec3(0.11, 0.08, 0.11), Vec3(x, y * 0.098, 0)));
    r.parts.push_back(box_part(leg + "_upper", Vec3(0.206, 0.022, 0.055), Vec3(x - 0.103, y * 0.149, 0)));
    r.parts.push_back(box_part(leg + "_lower", Vec3(0.206, 0.026, 0.026), Vec3(x - 0.103, y * 0.171, 0)));
    r.parts.push_back(box_part(leg + "_toe", Vec3(0.04, 0.04, 0.04), Vec3(x, y * 0.171, 0)));
    r.joints.push_back(link("body", leg + "_hip"));
    r.joints.push_back(link(leg + "_hip", leg + "_upper"));
    r.joints.push_back(link(leg + "_upper", leg + "_lower"));
    r.joints.push_back(link(leg + "_lower", leg + "_toe"));
  }
  return r;
}

// Limbs that reach the floor are not always legs: a gripper is held by its
// base however its fingers point, and a quadruped lying with its legs
// folded flat does not stand on its side on two of them while the other two
// point up. Either keeps the frame it is drawn in, and turned Y-up it comes
// back upright.
TEST(Stance, FingersAndLegsInTheAirAreNoStance) {
  struct Case {
    const char* name;
    Robot robot;
    const char* evidence;
  };
  for (const Case& c : {Case{"gripper's fingers", gripper("finger"),
                             "standing on the flat face of its base 'gripper_base'"},
                        Case{"gripper's jaws", gripper("jaw"), "standing on the flat face of its base 'gripper_base'"},
                        Case{"folded quadruped", folded_quadruped(), "resting on 'body' (legged, not mounted)"}}) {
    for (const Eigen::Matrix3d& R : {Eigen::Matrix3d(Eigen::Matrix3d::Identity()), kYUp}) {
      SCOPED_TRACE(std::string(c.name) + (R.isIdentity() ? ", as given" : ", Y-up"));
      Robot t = c.robot;
      turn(t, R);
      const auto stance = find_stance(t.parts, t.joints, Vec3::UnitY());
      ASSERT_TRUE(stance);
      EXPECT_LT((stance->up - R * Vec3::UnitZ()).norm(), 1e-9) << stance->up.transpose();
      EXPECT_EQ(stance->keeps_frame, R.isIdentity());
      EXPECT_EQ(stance->evidence.rfind(c.evidence, 0), 0u) << stance->evidence;
    }
  }
}

// A humanoid whose contact tree hangs from its chest stands on legs that
// meet at its pelvis: the tree hangs from the pelvis. A hub named as a base
// or a legged body keeps the tree (a trunk may sit on a waist its legs
// meet), and so does a quadruped already on its trunk.
TEST(Stance, StandingLegsHangTheTreeFromWhereTheyMeet) {
  // The humanoid with its names free of base words, its tree from `root`.
  const auto rooted = [](const std::string& root, const std::string& chest) {
    Robot r = humanoid(false);
    const std::map<std::string, std::string> renamed = {{"pelvis", "hips"}, {"torso", chest}};
    for (auto& p : r.parts) {
      if (const auto f = renamed.find(p.mesh.name); f != renamed.end()) p.mesh.name = f->second;
    }
    for (auto& j : r.joints) {
      if (const auto f = renamed.find(j.parent); f != renamed.end()) j.parent = f->second;
      if (const auto f = renamed.find(j.child); f != renamed.end()) j.child = f->second;
    }
    if (root == chest) {
      for (auto& j : r.joints) {
        if (j.parent == "hips" && j.child == chest) std::swap(j.parent, j.child);
      }
      std::stable_partition(r.joints.begin(), r.joints.end(), [&](const JointPrediction& j) { return j.parent == chest; });
    }
    return r;
  };
  // The chest-rooted tree under a base frame's marker, as a description
  // gives it: the marker says where the robot is held.
  const auto marked = [&] {
    Robot r = rooted("chest", "chest");
    r.parts.push_back(box_part("base_link", Vec3(0.01, 0.01, 0.01), Vec3(0, 0, 0.85)));
    r.joints.insert(r.joints.begin(), link("base_link", "chest"));
    return r;
  };
  // The chest-rooted tree whose feet stand on four contact spheres each, as
  // an export of one part per body gives them: the spheres end no legs.
  const auto on_spheres = [&] {
    Robot r = rooted("chest", "chest");
    for (const auto& [side, y] : {std::pair{"l", 0.1}, std::pair{"r", -0.1}}) {
      int n = 0;
      for (const double dx : {-0.04, 0.08}) {
        for (const double dy : {-0.025, 0.025}) {
          const std::string sphere = std::string(side) + "_sphere_" + std::to_string(n++);
          r.parts.push_back(box_part(sphere, Vec3(0.01, 0.01, 0.01), Vec3(dx, y + dy, -0.005)));
          r.joints.push_back(link(std::string(side) + "_foot", sphere));
        }
      }
    }
    return r;
  };
  struct Case {
    const char* name;
    Robot robot;
    const char* base;
    bool rehang;
  };
  for (const Case& c : {Case{"rooted at its chest", rooted("chest", "chest"), "hips", true},
                        Case{"rooted at its chest, on contact spheres", on_spheres(), "hips", true},
                        Case{"rooted at a base marker on its chest", marked(), "base_link", false},
                        Case{"rooted at its pelvis", rooted("hips", "chest"), "hips", false},
                        Case{"rooted at a part named torso", rooted("torso", "torso"), "torso", false},
                        Case{"rooted at a CAD export's numbered body", rooted("Body7", "Body7"), "hips", true},
                        Case{"quadruped", quadruped(), "trunk", false}}) {
    SCOPED_TRACE(c.name);
    const auto stance = find_stance(c.robot.parts, c.robot.joints, std::nullopt);
    ASSERT_TRUE(stance);
    EXPECT_EQ(stance->support, Support::kLimbs) << stance->evidence;
    EXPECT_EQ(c.robot.parts[static_cast<std::size_t>(stance->base)].mesh.name, c.base);
    EXPECT_EQ(stance->rehang, c.rehang);
  }
}

TEST(TreeShape, MarkerRootsLimbsAndChains) {
  // A marker root on the trunk hands the hub's role on to the trunk.
  Robot q = quadruped();
  q.parts.push_back(box_part("base_link", Vec3(0.01, 0.01, 0.01), Vec3(0, 0, 0.5)));
  q.joints.insert(q.joints.begin(), link("base_link", "trunk"));
  const TreeShape shape = tree_shape(q.parts, q.joints);
  EXPECT_EQ(q.parts[static_cast<std::size_t>(shape.root)].mesh.name, "trunk");
  EXPECT_EQ(shape.limbs(), 4);
  EXPECT_TRUE(shape.legged());
  // The feet end their limbs; the trunk is the body.
  const auto foot = static_cast<std::size_t>(3);
  ASSERT_EQ(q.parts[foot].mesh.name, "lf_foot");
  EXPECT_EQ(shape.limb_depth[foot], 0);
  EXPECT_EQ(shape.limb_of[0], -1);

  // An arm hung from its plate is one chain; from its column, two.
  Robot a = arm();
  EXPECT_EQ(tree_shape(a.parts, a.joints).limbs(), 1);
  a.joints = {link("column", "plate"), link("column", "upper")};
  const TreeShape mid = tree_shape(a.parts, a.joints);
  EXPECT_EQ(mid.limbs_parts.size(), 2u);
  EXPECT_EQ(mid.limbs(), 0);
  EXPECT_EQ(mid.ends, (std::vector<int>{0, 2}));
  // No joints: no tree.
  EXPECT_EQ(tree_shape(a.parts, {}).root, -1);
}

// Slight leaves, two or more on one part, are trim: they end no limb and
// stand with the part carrying them. One slight leaf alone is a link of its
// own (a finger's last).
TEST(TreeShape, SlightLeavesOnOnePartAreItsTrim) {
  Robot q = quadruped();
  for (const char* name : {"lf_pad_1", "lf_pad_2", "lf_pad_3"}) {
    q.parts.push_back(box_part(name, Vec3(0.01, 0.01, 0.01), Vec3(0.25, 0.12, -0.005)));
    q.joints.push_back(link("lf_foot", name));
  }
  q.parts.push_back(box_part("rf_tip", Vec3(0.01, 0.01, 0.01), Vec3(0.25, -0.12, -0.005)));
  q.joints.push_back(link("rf_foot", "rf_tip"));
  const auto at = [&](const std::string& name) {
    const auto it = std::find_if(q.parts.begin(), q.parts.end(), [&](const AssemblyPart& p) { return p.mesh.name == name; });
    return static_cast<std::size_t>(it - q.parts.begin());
  };
  const TreeShape shape = tree_shape(q.parts, q.joints);
  EXPECT_EQ(shape.limbs(), 4);
  EXPECT_EQ(shape.limb_depth[at("lf_foot")], 0);
  EXPECT_EQ(shape.limb_of[at("lf_pad_2")], shape.limb_of[at("lf_foot")]);
  EXPECT_EQ(shape.limb_depth[at("lf_pad_2")], 0);
  EXPECT_FALSE(std::binary_search(shape.ends.begin(), shape.ends.end(), static_cast<int>(at("lf_pad_1"))));
  EXPECT_TRUE(std::binary_search(shape.ends.begin(), shape.ends.end(), static_cast<int>(at("lf_foot"))));
  // The lone tip ends its leg.
  EXPECT_EQ(shape.limb_depth[at("rf_tip")], 0);
  EXPECT_EQ(shape.limb_depth[at("rf_foot")], 1);
  EXPECT_EQ(shape.limbs_parts[static_cast<std::size_t>(shape.limb_of[at("rf_foot")])].size(), 4u);
}

}  // namespace
}  // namespace vantorel::orient
