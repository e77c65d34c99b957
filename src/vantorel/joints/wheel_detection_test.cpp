#include "vantorel/joints/wheel_detection.h"

#include <cmath>

#include <gtest/gtest.h>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/vehicles.h"
#include "vantorel/review/gate.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::Vec3;
using test_support::joint_between;
using test_support::box_part;
using test_support::make_part;

models::AssemblyPart wheel(const std::string& name, const Vec3& at, double r = 0.1, double w = 0.05) {
  return test_support::wheel_part(name, at, r, w);
}

Parts rover() { return test_support::rover_parts(); }

Joints rover_joints(const std::vector<std::string>& order) {
  Joints js;
  for (const auto& w : order) {
    auto j = joint_between("chassis", w, JointKind::REVOLUTE, Vec3::UnitX(), Vec3::Zero(), "brep:coaxial");
    j.limits = std::pair{-1.0, 1.0};
    js.push_back(j);
  }
  return js;
}

TEST(WheelDetection, RoverWheelsSpinFreelyAboutTheirAxles) {
  const auto parts = rover();
  auto [joints, pairs] =
      detect_wheels(parts, rover_joints({"front_left", "front_right", "rear_left", "rear_right"}));
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto& j = joints[i];
    SCOPED_TRACE(j.child);
    EXPECT_EQ(j.kind, JointKind::CONTINUOUS);
    EXPECT_FALSE(j.limits);
    EXPECT_EQ(j.source, "geom:wheel");
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs(j.axis->y()), 1.0, 1e-6);
    EXPECT_TRUE(j.origin_xyz.isApprox(parts[i + 1].mesh.vertices.colwise().mean().transpose()));
  }
  ASSERT_EQ(pairs.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> sides = {{"front_left", "front_right"},
                                                                  {"rear_left", "rear_right"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pairs[i].left_joint, sides[i].first);
    EXPECT_EQ(pairs[i].right_joint, sides[i].second);
    EXPECT_NEAR(pairs[i].separation, 0.42, 1e-9);
    EXPECT_NEAR(pairs[i].radius, 0.1, 1e-9);
  }
}

// Whatever the order, left pairs with right on one axle, never front with rear.
TEST(WheelDetection, DrivePairsShareAnAxleLine) {
  const auto parts = rover();
  const auto [joints, pairs] =
      detect_wheels(parts, rover_joints({"front_left", "rear_left", "front_right", "rear_right"}));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].left_joint, "front_left");
  EXPECT_EQ(pairs[0].right_joint, "front_right");
  EXPECT_EQ(pairs[1].left_joint, "rear_left");
  EXPECT_EQ(pairs[1].right_joint, "rear_right");
}

// An unnamed disc standing on its rim at `at` with its axle along `axle`.
models::AssemblyPart disc_about(const std::string& name, const Vec3& at, const Vec3& axle, double r = 0.1,
                                double w = 0.05) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translate(at);
  t.rotate(Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axle));
  return make_part(name, test_support::transformed(test_support::cylinder_mesh(r, w, 64), t));
}

TEST(WheelDetection, WhichJointsAreWheels) {
  struct Case {
    const char* what;
    models::AssemblyPart child;
    JointKind kind;
    std::string source;
    bool wheel;
    std::optional<Vec3> axis = Vec3::UnitX();
  };
  // The floor is z = 0: the mast's foot and the rim of a wheel at z 0.1.
  const Vec3 on_floor(0.2, 0.25, 0.1);
  const std::vector<Case> cases = {
      {"slides across its axle", wheel("wheel_a", on_floor), JointKind::PRISMATIC, "brep:x", false},
      {"slides along its axle", wheel("wheel_a", on_floor), JointKind::PRISMATIC, "geometric:screw", true,
       Vec3::UnitY()},
      {"slides along its axle, declared", wheel("wheel_a", on_floor), JointKind::PRISMATIC, "human", false,
       Vec3::UnitY()},
      {"linear name never", wheel("wheel_cylinder", on_floor), JointKind::REVOLUTE, "brep:x", false},
      {"unnamed disc on the floor", wheel("part_7", on_floor), JointKind::REVOLUTE, "brep:x", true},
      {"unnamed disc just off the floor", wheel("part_7", on_floor + Vec3(0, 0, 0.012)), JointKind::REVOLUTE,
       "brep:x", false},
      {"unnamed disc lying flat on the floor", disc_about("part_9", {0.2, 0.25, 0.025}, Vec3::UnitZ()),
       JointKind::REVOLUTE, "brep:x", false},
      {"named disc up high", wheel("top_wheel", {0.0, 0.0, 2.0}), JointKind::REVOLUTE, "brep:x", true},
      {"unnamed disc up high", wheel("part_8", {0.0, 0.0, 2.0}), JointKind::REVOLUTE, "brep:x", false},
      {"substring is no name", wheel("Entire_Frame", {0.0, 0.0, 2.0}), JointKind::REVOLUTE, "brep:x", false},
      {"too wide", wheel("wheel_w", on_floor, 0.1, 0.13), JointKind::REVOLUTE, "brep:x", false},
      {"fixed for want of evidence, on the floor", wheel("wheel_a", on_floor), JointKind::FIXED,
       "geometric:fixed-default", true, std::nullopt},
      {"unnamed, fixed for want of evidence, on the floor", wheel("part_7", on_floor), JointKind::FIXED,
       "geometric:fixed-default", true, std::nullopt},
      {"fixed for want of evidence, up high", wheel("top_wheel", {0.0, 0.0, 2.0}), JointKind::FIXED,
       "geometric:fixed-default", false, std::nullopt},
      {"fixed on evidence", wheel("wheel_a", on_floor), JointKind::FIXED, "brep:rigid-contact", false, std::nullopt},
      // A guessed hinge reads nothing either way; its axis yields to the axle
      // even within the 25 degrees a reading would keep.
      {"guessed hinge 15 degrees off its axle, on the floor", wheel("part_7", on_floor), JointKind::REVOLUTE,
       "guess:no-motion(held)", true, Vec3(std::sin(0.26), std::cos(0.26), 0.0)},
      {"guessed hinge, named, up high", wheel("top_wheel", {0.0, 0.0, 2.0}), JointKind::REVOLUTE,
       "guess:no-motion(seat)", false},
      {"fixed as declared", wheel("wheel_a", on_floor), JointKind::FIXED, "human", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tall enough that "up high" is far from every end on z.
    Parts parts = {box_part("chassis", {0.6, 0.4, 0.1}, {0, 0, 0.2}), box_part("mast", {0.05, 0.05, 4.0}, {-0.5, 0, 2.0}),
                   c.child};
    Joints js = {joint_between("chassis", c.child.mesh.name, c.kind, c.axis, Vec3::Zero(), c.source)};
    js[0].confidence = 0.85;
    const auto [out, pairs] = detect_wheels(parts, js);
    EXPECT_EQ(out[0].kind == JointKind::CONTINUOUS, c.wheel);
    // A guess the detector renames stays a guess: the gate never accepts it
    // alone at the wheel's cutoff.
    const std::string renamed = review::keeping_guess(c.source, WHEEL_SOURCE);
    EXPECT_EQ(out[0].source == renamed, c.wheel);
    EXPECT_EQ(is_wheel_source(out[0].source), c.wheel);
    EXPECT_EQ(review::is_guess(out[0].source), review::is_guess(c.source));
    if (!c.wheel) {
      EXPECT_EQ(out[0], js[0]);
      continue;
    }
    ASSERT_TRUE(out[0].axis);
    EXPECT_NEAR(std::abs(out[0].axis->y()), 1.0, 1e-6);
    // Only a reading that turns keeps its confidence.
    const bool turned = c.kind == JointKind::REVOLUTE && !c.source.starts_with("guess:");
    EXPECT_EQ(out[0].confidence, turned ? 0.85 : 0.5);
  }
}

// A disc on the side of the box is no floor on its own; the wheels of a
// vehicle drawn Y-up are, when at least two stand there.
TEST(WheelDetection, TheFloorIsWhereTheWheelsStand) {
  // A turret at the chassis's front edge, turning about z: on its own it
  // reaches the box's +x and +y ends with its axle across them.
  const Parts lone = {box_part("chassis", {0.6, 0.4, 0.1}, {0, 0, 0.2}),
                      disc_about("part_3", {0.2, 0.25, 0.3}, Vec3::UnitZ())};
  const Joints turret = {joint_between("chassis", "part_3", JointKind::REVOLUTE, Vec3::UnitZ(), Vec3::Zero(), "brep:x")};
  EXPECT_EQ(detect_wheels(lone, turret).first, turret);

  // The rover turned Y-up, its unnamed wheels fixed for want of evidence.
  Parts rover_y = rover();
  const Eigen::Matrix3d z_to_y = Eigen::AngleAxisd(-M_PI / 2, Vec3::UnitX()).toRotationMatrix();
  for (auto& p : rover_y) p.mesh.vertices = p.mesh.vertices * z_to_y.transpose();
  Joints js;
  for (const char* w : {"front_left", "front_right", "rear_left", "rear_right"}) {
    js.push_back(joint_between("chassis", w, JointKind::FIXED, std::nullopt, Vec3::Zero(), "geometric:fixed-default"));
  }
  const auto [out, pairs] = detect_wheels(rover_y, js);
  for (const auto& j : out) {
    SCOPED_TRACE(j.child);
    EXPECT_EQ(j.kind, JointKind::CONTINUOUS);
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs(j.axis->z()), 1.0, 1e-6);  // the axles, y before the turn
  }
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_NEAR(pairs[0].separation, 0.42, 1e-9);
}

// A caster whose reading shows nothing: the wheel under it slides along its
// axle as a cylinder in its bore reads, the yoke above is fixed for want of
// evidence. The yoke swivels, the wheel turns, and only the drive wheels
// pair; a hub carrying its own tyre is one wheel, no yoke.
TEST(WheelDetection, UnprovenCasterYokeSwivels) {
  const Parts parts = {box_part("chassis", {0.6, 0.4, 0.1}, {0, 0, 0.2}),
                       wheel("caster_fork", {0.26, 0.0, 0.12}, 0.08, 0.04), wheel("caster_wheel", {0.2, 0.0, 0.05}, 0.05, 0.02),
                       wheel("wheel_hub", {-0.2, 0.25, 0.1}, 0.05, 0.04), wheel("tyre_left", {-0.2, 0.25, 0.1}),
                       wheel("tyre_right", {-0.2, -0.25, 0.1})};
  const auto unproven = [](const std::string& parent, const std::string& child) {
    return joint_between(parent, child, JointKind::FIXED, std::nullopt, Vec3::Zero(), "geometric:fixed-default");
  };
  // The yoke's reading a guess, which keeps its source through both renames.
  const Joints js = {joint_between("chassis", "caster_fork", JointKind::FIXED, std::nullopt, Vec3::Zero(),
                                   "guess:no-motion(unread)"),
                     joint_between("caster_fork", "caster_wheel", JointKind::PRISMATIC, Vec3::UnitY(), Vec3::Zero(),
                                   "geometric:screw"),
                     unproven("chassis", "wheel_hub"), unproven("wheel_hub", "tyre_left"),
                     unproven("chassis", "tyre_right")};
  const auto [out, pairs] = detect_wheels(parts, js);
  EXPECT_EQ(out[0].kind, JointKind::CONTINUOUS);
  EXPECT_EQ(out[0].source, "guess:no-motion(unread)+geom:caster-swivel");
  EXPECT_TRUE(is_caster_swivel_source(out[0].source));
  EXPECT_FALSE(is_wheel_source(out[0].source));
  EXPECT_EQ(out[0].axis, Vec3::UnitZ());
  EXPECT_EQ(out[1].kind, JointKind::CONTINUOUS);
  EXPECT_EQ(out[2], js[2]);  // the hub: not on the floor, carrying its own tyre
  for (const std::size_t i : {1u, 3u, 4u}) {
    SCOPED_TRACE(out[i].child);
    EXPECT_EQ(out[i].source, "geom:wheel");
    ASSERT_TRUE(out[i].axis);
    EXPECT_NEAR(std::abs(out[i].axis->y()), 1.0, 1e-6);
  }
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].left_joint, "tyre_left");
  EXPECT_EQ(pairs[0].right_joint, "tyre_right");
}

// Declared joints are never rewritten, yet still pair; an empty source is
// no declaration and stays empty.
TEST(WheelDetection, DeclaredJointsAreLeftAsDeclared) {
  const auto parts = rover();
  for (const std::string source : {"human:edit", "step:ap242-revolute_pair", "onshape:mate", ""}) {
    SCOPED_TRACE(source);
    Joints js = {joint_between("chassis", "front_left", JointKind::REVOLUTE, Vec3::UnitX(), Vec3(1, 2, 3), source),
                 joint_between("chassis", "front_right", JointKind::CONTINUOUS, Vec3::UnitY())};
    js[0].limits = std::pair{-1.0, 1.0};
    const auto [out, pairs] = detect_wheels(parts, js);
    const bool declared = !source.empty();
    EXPECT_EQ(out[0] == js[0], declared);
    EXPECT_EQ(out[0].source, source);
    if (!declared) {
      EXPECT_EQ(out[0].kind, JointKind::CONTINUOUS);
      EXPECT_FALSE(out[0].limits);
      EXPECT_NE(out[0].origin_xyz, Vec3(1, 2, 3));
    }
    EXPECT_EQ(pairs.size(), declared ? 0u : 1u);  // a declared x axle is not parallel to y
  }
}

// A wheel-named leg carrying a wheel swivels about the vertical, unless it is
// bolted to the body, when only the wheel under it turns.
TEST(WheelDetection, CasterYokeSwivelsOrIsBolted) {
  Parts parts = {box_part("chassis", {0.6, 0.4, 0.1}, {0, 0, 0.3}), wheel("caster_yoke", {0.2, 0.0, 0.2}, 0.08, 0.02),
                 wheel("caster_wheel", {0.2, 0.0, 0.05}, 0.05, 0.02)};
  const Joints js = {joint_between("chassis", "caster_yoke", JointKind::CONTINUOUS, Vec3::UnitY()),
                     joint_between("caster_yoke", "caster_wheel", JointKind::REVOLUTE, Vec3::UnitY())};
  const Vec3 up = Vec3(0.2, -0.9, 0.1).normalized();
  {
    const auto [out, pairs] = detect_wheels(parts, js, 2, Vec3(0, 0, 2));
    EXPECT_EQ(out[0].source, "geom:caster-swivel");
    EXPECT_EQ(out[0].axis, Vec3::UnitZ());
    EXPECT_EQ(out[1].kind, JointKind::CONTINUOUS);
  }
  {
    const auto [out, pairs] = detect_wheels(parts, js, 2, Vec3(0.2, -0.9, 0.1));
    ASSERT_TRUE(out[0].axis);
    EXPECT_TRUE(out[0].axis->isApprox(up));
  }
  {
    const auto [out, pairs] = detect_wheels(parts, js, 2, std::nullopt, {name_pair("chassis", "caster_yoke")});
    EXPECT_EQ(out[0].kind, JointKind::FIXED);
    EXPECT_EQ(out[0].source, "brep:multibolt-rigid");
    EXPECT_EQ(out[0].confidence, 0.9);
    EXPECT_FALSE(out[0].axis);
    EXPECT_EQ(out[1].kind, JointKind::CONTINUOUS);
  }
}

// A caster hung from a swivel plate under the body: the plate fixed to the
// body, the fork drawn as a block turning on it, the wheel below so deep in
// the tree that it is no candidate, its joint a guess. The caster-named fork
// is a yoke swivelling about the floor's up, never a wheel rolling about the
// long side of its block, whichever way up the cart is drawn. A drive wheel
// carrying an off-centre disc that stands on no floor (a badge on its face)
// stays a wheel.
TEST(WheelDetection, WhatMakesAYokeOfAConfirmedWheel) {
  struct Case {
    const char* what;
    Parts parts;
    Joints joints;
    std::size_t joint;  // the confirmed wheel's
    bool yoke;          // whether it swivels
    Vec3 axis;          // its axis, up to sign
  };
  const auto chassis = box_part("chassis", {0.6, 0.4, 0.04}, {0, 0, 0.12});
  // Two casters, left and right: one disc is no floor of its own.
  Parts caster = {chassis};
  for (const double y : {0.15, -0.15}) {
    const std::string side = y > 0 ? "_l" : "_r";
    caster.push_back(disc_about("caster_mount" + side, {0.25, y, 0.095}, Vec3::UnitZ(), 0.02, 0.01));
    caster.push_back(box_part("caster_fork" + side, {0.04, 0.05, 0.05}, {0.25, y, 0.065}));
    caster.push_back(disc_about("caster_wheel" + side, {0.25, y, 0.04}, Vec3::UnitY(), 0.035, 0.02));
  }
  const auto caster_joints = [](const Vec3& up, const Vec3& axle) {
    Joints js;
    for (const std::string side : {"_l", "_r"}) {
      js.push_back(joint_between("chassis", "caster_mount" + side, JointKind::FIXED, std::nullopt, Vec3::Zero(),
                                 "sensor:fixed-mount"));
      js.push_back(joint_between("caster_mount" + side, "caster_fork" + side, JointKind::REVOLUTE, up, Vec3::Zero(),
                                 "geometric:screw"));
      js.push_back(joint_between("caster_fork" + side, "caster_wheel" + side, JointKind::REVOLUTE, axle, Vec3::Zero(),
                                 "guess:no-motion(slide)"));
    }
    return js;
  };
  // The same cart exported Y-up: its z is the drawing's y.
  Parts caster_y = caster;
  const Eigen::Matrix3d z_to_y = Eigen::AngleAxisd(-M_PI / 2, Vec3::UnitX()).toRotationMatrix();
  for (auto& p : caster_y) p.mesh.vertices = p.mesh.vertices * z_to_y.transpose();
  // The same cart with a skirt hanging 15 mm below its caster wheels: they
  // stand on no floor, yet each reaches below its fork.
  Parts skirted = caster;
  skirted.push_back(box_part("skirt", {0.02, 0.4, 0.12}, {-0.29, 0, 0.05}));
  Joints skirted_joints = caster_joints(Vec3::UnitZ(), Vec3::UnitY());
  skirted_joints.push_back(joint_between("chassis", "skirt", JointKind::FIXED, std::nullopt, Vec3::Zero(),
                                         "brep:rigid-contact"));
  const std::vector<Case> cases = {
      {"caster under a swivel plate", caster, caster_joints(Vec3::UnitZ(), Vec3::UnitY()), 1, true, Vec3::UnitZ()},
      {"caster under a swivel plate, drawn Y-up", caster_y, caster_joints(Vec3::UnitY(), Vec3::UnitZ()), 1, true,
       Vec3::UnitY()},
      {"caster under a swivel plate, a skirt reaching below its wheels", skirted, skirted_joints, 1, true,
       Vec3::UnitZ()},
      {"drive wheel carrying a badge",
       {chassis, disc_about("badge", {0.2, 0.25, 0.14}, Vec3::UnitY(), 0.01, 0.005),
        wheel("wheel_left", {0.2, 0.24, 0.1}, 0.1, 0.02)},
       {joint_between("chassis", "wheel_left", JointKind::REVOLUTE, Vec3::UnitY(), Vec3::Zero(), "brep:coaxial"),
        joint_between("wheel_left", "badge", JointKind::FIXED, std::nullopt, Vec3::Zero(), "brep:rigid-contact")},
       0, false, Vec3::UnitY()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [out, pairs] = detect_wheels(c.parts, c.joints);
    const auto& j = out[c.joint];
    EXPECT_EQ(j.kind, JointKind::CONTINUOUS);
    EXPECT_EQ(is_caster_swivel_source(j.source), c.yoke) << j.source;
    EXPECT_EQ(is_wheel_source(j.source), !c.yoke) << j.source;
    ASSERT_TRUE(j.axis);
    EXPECT_NEAR(std::abs(j.axis->dot(c.axis)), 1.0, 1e-6) << j.axis->transpose();
    EXPECT_TRUE(pairs.empty());
  }
}

// A front wheel hangs from its knuckle beside it on its axle, the knuckle's
// own turn guessed for want of a reading. About the floor's up it steers the
// wheel and stays; about the axle, or about the car's length, it turns the
// knuckle for nothing and the knuckle is held.
TEST(WheelDetection, AKnucklesGuessedSteeringStaysAndAnyOtherGuessedTurnIsHeld) {
  const Parts parts = test_support::car_parts();
  const std::pair<Vec3, bool> cases[] = {{Vec3::UnitZ(), true}, {Vec3::UnitY(), false}, {Vec3::UnitX(), false}};
  for (const auto& [turn, steers] : cases) {
    SCOPED_TRACE(turn.transpose());
    Joints js;
    for (const std::string side : {"front_left", "front_right"}) {
      js.push_back(joint_between("chassis", side + "_knuckle", JointKind::REVOLUTE, turn, Vec3::Zero(),
                                 "guess:no-motion(seat)"));
      js.push_back(joint_between(side + "_knuckle", side + "_wheel", JointKind::REVOLUTE, Vec3::UnitY(),
                                 Vec3::Zero(), "brep:coaxial"));
    }
    for (const std::string side : {"rear_left", "rear_right"}) {
      js.push_back(
          joint_between("chassis", side + "_wheel", JointKind::REVOLUTE, Vec3::UnitY(), Vec3::Zero(), "brep:coaxial"));
    }
    const auto [out, pairs] = detect_wheels(parts, js);
    for (const std::size_t k : {0u, 2u}) {
      const auto& knuckle = out[k];
      SCOPED_TRACE(knuckle.child);
      EXPECT_TRUE(is_wheel_source(out[k + 1].source)) << out[k + 1].source;
      if (steers) {
        EXPECT_EQ(knuckle.kind, JointKind::REVOLUTE);
        ASSERT_TRUE(knuckle.axis);
        EXPECT_NEAR(std::abs(knuckle.axis->z()), 1.0, 1e-9);
        EXPECT_EQ(knuckle.source, "guess:no-motion(seat)");
      } else {
        EXPECT_EQ(knuckle.kind, JointKind::FIXED);
        EXPECT_FALSE(knuckle.axis);
      }
    }
  }
}

// Casters turn freely under their swivel yokes: they steer nothing and are
// driven by nothing, so only the drive wheels pair, whatever the order.
TEST(WheelDetection, CasterWheelsAreNoDrivePair) {
  Parts parts = {box_part("chassis", {0.6, 0.4, 0.1}, {0, 0, 0.2}),
                 wheel("caster_yoke_l", {0.2, 0.15, 0.12}, 0.06, 0.02), wheel("caster_wheel_l", {0.2, 0.15, 0.04}, 0.04, 0.02),
                 wheel("caster_yoke_r", {0.2, -0.15, 0.12}, 0.06, 0.02), wheel("caster_wheel_r", {0.2, -0.15, 0.04}, 0.04, 0.02),
                 wheel("drive_left", {-0.2, 0.25, 0.1}), wheel("drive_right", {-0.2, -0.25, 0.1})};
  Joints js;
  for (const char* side : {"l", "r"}) {
    js.push_back(joint_between("chassis", std::string("caster_yoke_") + side, JointKind::CONTINUOUS, Vec3::UnitY()));
    js.push_back(joint_between(std::string("caster_yoke_") + side, std::string("caster_wheel_") + side, JointKind::REVOLUTE,
                               Vec3::UnitY(), Vec3::Zero(), "brep:coaxial"));
  }
  js.push_back(joint_between("chassis", "drive_left", JointKind::REVOLUTE, Vec3::UnitY(), Vec3::Zero(), "brep:coaxial"));
  js.push_back(joint_between("chassis", "drive_right", JointKind::REVOLUTE, Vec3::UnitY(), Vec3::Zero(), "brep:coaxial"));
  const auto [out, pairs] = detect_wheels(parts, js);
  EXPECT_EQ(out[0].source, "geom:caster-swivel");
  EXPECT_EQ(out[1].kind, JointKind::CONTINUOUS);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].left_joint, "drive_left");
  EXPECT_EQ(pairs[0].right_joint, "drive_right");
}

TEST(WheelDetection, NoVerticesLeavesJointsAlone) {
  Parts parts(2);
  parts[0].mesh.name = "a";
  parts[1].mesh.name = "wheel";
  const Joints js = {joint_between("a", "wheel")};
  const auto [out, pairs] = detect_wheels(parts, js);
  EXPECT_EQ(out, js);
  EXPECT_TRUE(pairs.empty());
}

TEST(DrivePairs, Boundaries) {
  struct Case {
    const char* what;
    double angle_deg;  // of the second axle from y, about z
    double r2;
    Vec3 c2;
    bool pair;
  };
  const Vec3 c1(0, 0.25, 0.1);
  const std::vector<Case> cases = {
      {"mirror", 0, 0.1, {0, -0.25, 0.1}, true},
      {"axles 20 degrees", 20, 0.1, {0, -0.25, 0.1}, true},
      {"axles 30 degrees", 30, 0.1, {0, -0.25, 0.1}, false},
      {"antiparallel", 180, 0.1, {0, -0.25, 0.1}, true},
      {"radius 0.115", 0, 0.115, {0, -0.25, 0.1}, true},
      {"radius 0.12", 0, 0.12, {0, -0.25, 0.1}, false},
      {"fore/aft 0.05", 0, 0.1, {0.05, -0.25, 0.1}, true},
      {"fore/aft 0.07", 0, 0.1, {0.07, -0.25, 0.1}, false},
      {"height 0.07", 0, 0.1, {0, -0.25, 0.17}, false},
      {"coincident", 0, 0.1, c1, false},
      {"behind, not beside", 0, 0.1, {-0.5, 0.25, 0.1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto a = wheel("a", c1);
    const auto b = wheel("b", c.c2, c.r2);
    const Vec3 axis_b = Eigen::AngleAxisd(c.angle_deg * M_PI / 180, Vec3::UnitZ()) * Vec3::UnitY();
    const auto ja = joint_between("base", "a", JointKind::CONTINUOUS, Vec3::UnitY());
    const auto jb = joint_between("base", "b", JointKind::CONTINUOUS, axis_b);
    const auto pairs = detail::find_drive_pairs({{&ja, &a}, {&jb, &b}}, 2);
    ASSERT_EQ(pairs.size(), c.pair ? 1u : 0u);
    if (c.pair) {
      EXPECT_EQ(pairs[0].left_joint, "a");
      EXPECT_NEAR(pairs[0].separation, (c1 - c.c2).norm(), 1e-9);
      // Measured about a tilted axle the rim reads a little wider.
      EXPECT_NEAR(pairs[0].radius, std::max(0.1, c.r2), 0.005);
    }
    // Listed the other way round, the left wheel is still the one at +y.
    const auto reversed = detail::find_drive_pairs({{&jb, &b}, {&ja, &a}}, 2);
    ASSERT_EQ(reversed.size(), pairs.size());
    if (c.pair) {
      EXPECT_EQ(reversed[0].left_joint, "a");
    }
  }
}

TEST(WheelProtection, NameAndShapeRules) {
  struct Case {
    const char* what;
    std::string name;
    double r, w;
    double assembly;  // length of a bar that sets the assembly diagonal
    bool candidate;
  };
  const std::vector<Case> cases = {
      {"named, 1.5 radii wide", "rear_wheel", 0.1, 0.15, 1.0, true},
      {"named, 1.6 radii wide", "rear_wheel", 0.1, 0.16, 1.0, false},
      {"large unnamed disc", "drive_disc_3", 0.3, 0.1, 2.0, true},
      {"same disc, huge assembly", "drive_disc_3", 0.3, 0.1, 10.0, false},
      {"small washer", "washer", 0.01, 0.002, 1.0, false},
      {"unnamed, too wide", "drum", 0.3, 0.4, 2.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Parts parts = {box_part("bar", {c.assembly, 0.001, 0.001}, Vec3::Zero()), wheel(c.name, Vec3::Zero(), c.r, c.w)};
    EXPECT_EQ(wheel_protect_names(parts).count(c.name) == 1, c.candidate);
  }
  EXPECT_TRUE(wheel_protect_names({}).empty());
}

// body <- hub <- tyre <- ram: the ram moves to the body, the wheel parts stay.
TEST(ReparentOffWheels, RamHungOffATyreMovesToTheBody) {
  const Parts parts = {box_part("body", {0.6, 0.4, 0.1}, {0, 0, 0.3}), wheel("hub", {0.2, 0.25, 0.1}, 0.05, 0.04),
                       wheel("tyre", {0.2, 0.25, 0.1}, 0.1, 0.05), box_part("ram", {0.2, 0.02, 0.02}, {0.2, 0.32, 0.2})};
  auto ram = joint_between("tyre", "ram", JointKind::PRISMATIC, Vec3::UnitX(), Vec3(1, 1, 1), "brep:prismatic-walls");
  ram.confidence = 0.8;
  Joints js = {joint_between("body", "hub", JointKind::CONTINUOUS, Vec3::UnitY(), Vec3::Zero(), "geom:wheel"),
               joint_between("hub", "tyre", JointKind::FIXED, std::nullopt, Vec3::Zero(), "brep:rigid-contact"), ram};
  const auto [out, moved] = reparent_off_wheels(parts, js);
  EXPECT_EQ(moved, std::vector<std::string>{"ram"});
  EXPECT_EQ(out[1].parent, "hub");
  EXPECT_EQ(out[2].parent, "body");
  EXPECT_EQ(out[2].kind, JointKind::FIXED);
  EXPECT_EQ(out[2].source, "structural:reparented-default");
  EXPECT_EQ(out[2].confidence, 0.6);
  EXPECT_FALSE(out[2].axis);
  EXPECT_EQ(out[2].origin_xyz, Vec3(1, 1, 1));

  // A declared joint stays where it is.
  js[2].source = "human";
  EXPECT_TRUE(reparent_off_wheels(parts, js).second.empty());
}

// Wheel parts off-centre from one another are two wheels: the second moves.
TEST(ReparentOffWheels, OnlyOnePhysicalWheelStaysChained) {
  const Parts parts = {box_part("body", {0.6, 0.4, 0.1}, {0, 0, 0.3}), wheel("wheel_a", {0.2, 0.25, 0.1}),
                       wheel("wheel_b", {0.2, 0.25, 0.16})};
  const Joints js = {
      joint_between("body", "wheel_a", JointKind::CONTINUOUS, Vec3::UnitY(), Vec3::Zero(), "geom:wheel"),
      joint_between("wheel_a", "wheel_b", JointKind::CONTINUOUS, Vec3::UnitY(), Vec3::Zero(), "geom:wheel")};
  EXPECT_TRUE(detail::coaxial_concentric(parts, "wheel_a", "wheel_a"));
  EXPECT_FALSE(detail::coaxial_concentric(parts, "wheel_a", "wheel_b"));
  const auto [out, moved] = reparent_off_wheels(parts, js);
  EXPECT_EQ(moved, std::vector<std::string>{"wheel_b"});
  EXPECT_EQ(out[1].parent, "body");
  EXPECT_EQ(out[1].kind, JointKind::CONTINUOUS);
}

// What stays put: a cycle inside the cluster, a wheel that is the root, the
// wheel under a caster yoke, and joints of declared or default sources.
TEST(ReparentOffWheels, WhatStaysPut) {
  const Parts parts = {box_part("body", {0.6, 0.4, 0.1}, {0, 0, 0.3}), wheel("wheel_a", {0.2, 0.25, 0.1}),
                       wheel("wheel_b", {-0.2, 0.25, 0.1}), box_part("ram", {0.2, 0.02, 0.02}, {0.2, 0.32, 0.2})};
  const auto j = [](const std::string& p, const std::string& c, const std::string& source,
                    JointKind kind = JointKind::FIXED) {
    return joint_between(p, c, kind, std::nullopt, Vec3::Zero(), source);
  };
  struct Case {
    const char* what;
    Joints joints;
  };
  const std::vector<Case> cases = {
      {"cycle", {j("wheel_b", "wheel_a", "geom:wheel", JointKind::CONTINUOUS),
                 j("wheel_a", "wheel_b", "geom:wheel", JointKind::CONTINUOUS), j("wheel_a", "ram", "geometric:x")}},
      {"wheel is the root", {j("wheel_a", "body", "geometric:x"), j("wheel_a", "ram", "geometric:x")}},
      {"under a caster yoke", {j("body", "wheel_a", "geom:caster-swivel", JointKind::CONTINUOUS),
                               j("wheel_a", "wheel_b", "geom:wheel", JointKind::CONTINUOUS)}},
      {"default source", {j("body", "wheel_a", "geom:wheel", JointKind::CONTINUOUS), j("wheel_a", "ram", "default")}},
      {"onshape source", {j("body", "wheel_a", "geom:wheel", JointKind::CONTINUOUS), j("wheel_a", "ram", "onshape")}},
      {"loop through the child", {j("ram", "wheel_a", "geom:wheel", JointKind::CONTINUOUS),
                                  j("wheel_a", "ram", "geometric:x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [out, moved] = reparent_off_wheels(parts, c.joints);
    EXPECT_EQ(out, c.joints);
    EXPECT_TRUE(moved.empty());
  }
}

}  // namespace
}  // namespace vantorel::joints
