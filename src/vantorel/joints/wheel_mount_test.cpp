// Wheels are wheels: a disc hanging from the body or a caster yoke is one, a
// disc starting a leg or ending a chain is not, whatever kind a learned
// model gave its joint. On small generated machines and on the public robot
// descriptions (legged robots, hands and arms must show no wheel; the mobile
// robots of the training corpus keep theirs).

#include "vantorel/joints/wheel_mount.h"

#include <gtest/gtest.h>

#include "test_support/part_tables.h"
#include "test_support/robot_scene.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/vehicles.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/orient/vehicle/up.h"

namespace vantorel::joints {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using test_support::box_part;
using test_support::wheel_part;

JointPrediction spin(const std::string& parent, const std::string& child) {
  return test_support::joint_between(parent, child, JointKind::CONTINUOUS, Vec3::UnitY(), Vec3::Zero(), "ml:gnn");
}

TEST(WheelMount, BodyAndYokeYesChainsNo) {
  const Parts parts = {box_part("chassis", Vec3(0.6, 0.4, 0.1), Vec3(0, 0, 0.2)),
                       wheel_part("wheel", Vec3(0.2, 0.25, 0.1)),
                       box_part("yoke", Vec3(0.04, 0.04, 0.08), Vec3(-0.2, 0, 0.11)),
                       wheel_part("caster", Vec3(-0.2, 0, 0.05), 0.05),
                       wheel_part("hip", Vec3(0.2, -0.25, 0.2)),
                       box_part("thigh", Vec3(0.04, 0.04, 0.2), Vec3(0.2, -0.3, 0.1)),
                       box_part("shank", Vec3(0.03, 0.03, 0.2), Vec3(0.2, -0.3, -0.1)),
                       wheel_part("foot_disc", Vec3(0.2, -0.3, -0.2), 0.05)};
  const Joints joints = {spin("chassis", "wheel"), spin("chassis", "yoke"),  spin("yoke", "caster"),
                         spin("chassis", "hip"),   spin("hip", "thigh"),     spin("thigh", "shank"),
                         spin("shank", "foot_disc")};
  const WheelMount mount(parts, joints);
  EXPECT_TRUE(mount.allows(joints[0]));   // a wheel on the body
  EXPECT_TRUE(mount.allows(joints[1]));   // the yoke carries only its wheel
  EXPECT_TRUE(mount.allows(joints[2]));   // a caster wheel on its yoke
  EXPECT_FALSE(mount.allows(joints[3]));  // a disc starting a leg
  EXPECT_FALSE(mount.allows(joints[6]));  // a disc ending a leg
}

// Every movable joint of a description, typed continuous by a learned model.
Joints learned_continuous(const test_support::RobotScene& scene, Parts& parts) {
  for (const auto& [name, m] : scene.links) {
    parts.push_back(test_support::make_part(name, m));
  }
  Joints joints;
  for (const auto& t : scene.joints) {
    JointPrediction j = test_support::joint_between(
        t.parent, t.child, t.type == "fixed" ? JointKind::FIXED : JointKind::CONTINUOUS, t.axis_world, t.origin_world,
        "ml:gnn");
    joints.push_back(j);
  }
  return joints;
}

// With learned models on, every movable joint typed continuous; with them
// off, as the geometric classifier gives them: bounded revolutes.
TEST(WheelsRealInput, NoWheelsOnLimbsFingersOrArms) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto robots = shared / "robots";
  for (const auto& urdf : test_support::find_robot_urdfs(robots)) {
    const auto scene = test_support::build_robot_scene(urdf, robots);
    if (scene.links.size() < 2) continue;
    for (const bool learned : {true, false}) {
      SCOPED_TRACE(urdf.filename().string() + (learned ? " models on" : " models off"));
      Parts parts;
      Joints joints = learned_continuous(scene, parts);
      for (auto& j : joints) {
        if (learned || j.kind == JointKind::FIXED) continue;
        j.kind = JointKind::REVOLUTE;
        j.source = "geometric:revolute";
      }
      EXPECT_FALSE(orient::vehicle_up_axis(parts, joints));
      const auto [wheeled, pairs] = detect_wheels(parts, joints, 2, Vec3::UnitZ());
      for (const auto& j : wheeled) EXPECT_FALSE(j.source.starts_with("geom:")) << j.child << " " << j.source;
      EXPECT_TRUE(pairs.empty());
    }
  }
}

TEST(WheelsRealInput, MobileRobotsKeepTheirWheels) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const auto corpus = shared / "corpus";
  for (const char* rel : {"jackal_description/urdf/jackal.urdf", "mir_description/urdf/mir.urdf",
                          "turtlebot3_description/urdf/turtlebot3_burger.urdf", "racecar/racecar.urdf"}) {
    SCOPED_TRACE(rel);
    const auto scene = test_support::build_robot_scene(corpus / rel, corpus);
    Parts parts;
    Joints joints = learned_continuous(scene, parts);
    // A geometric classifier gives wheels bounded revolute joints.
    int named_wheels = 0;
    for (auto& j : joints) {
      if (j.kind == JointKind::CONTINUOUS) j.kind = JointKind::REVOLUTE;
      j.source = "geometric:revolute";
      named_wheels += j.child.find("wheel") != std::string::npos ? 1 : 0;
    }
    ASSERT_GE(named_wheels, 2);
    const auto [wheeled, pairs] = detect_wheels(parts, joints, 2, Vec3::UnitZ());
    int confirmed = 0;
    for (const auto& j : wheeled) {
      if (j.child.find("wheel") != std::string::npos && j.kind == JointKind::CONTINUOUS) ++confirmed;
    }
    EXPECT_EQ(confirmed, named_wheels);
    const auto up = orient::vehicle_up_axis(parts, wheeled);
    ASSERT_TRUE(up);
    EXPECT_GT(up->z(), std::cos(2.0 * 3.141592653589793 / 180.0)) << up->transpose();
  }
}

}  // namespace
}  // namespace vantorel::joints
