/*
 * Turns short joint lists into URDF text, parses it and checks the drive type and dimensions that
 * come out. The joints are read back with `joints_from_urdf`, so the tests run on the reader's
 * output and not on hand-made predictions. `four` and `steered` supply the two basic layouts,
 * which the case tables vary one property at a time.
 */
#include "vantorel/retrieval/drive_type.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorel/ros2/model_from_urdf/joint_reader.h"

namespace vantorel::retrieval {
namespace {

namespace mfu = ros2::model_from_urdf;

// One joint of a small URDF: "<type> <parent> <child> <x> <y>".
struct J {
  std::string type, parent, child;
  // Left at zero, the joint sits on its parent's origin, as the front wheels in `steered` do on
  // their knuckles.
  double x = 0.0, y = 0.0;
};

// A chassis with a box, and every child link with a collision cylinder of
// radius 0.05 unless `cylinders` is false.
std::string urdf(const std::vector<J>& joints, bool cylinders = true) {
  // The box spans 0.8 by 0.5 by 0.2 around the origin, and the expected extents below build on it.
  std::string body = "<link name=\"chassis\"><collision><geometry><box size=\"0.8 0.5 0.2\"/></geometry></collision></link>";
  for (const auto& j : joints) {
    body += "<link name=\"" + j.child + "\">" +
            (cylinders ? "<collision><geometry><cylinder radius=\"0.05\" length=\"0.04\"/></geometry></collision>" : "") +
            "</link>";
    // Each joint is named after its child, so child names must differ within one list. All joints
    // turn about the y axis, whatever their type.
    body += "<joint name=\"j_" + j.child + "\" type=\"" + j.type + "\"><parent link=\"" + j.parent +
            "\"/><child link=\"" + j.child + "\"/><origin xyz=\"" + std::to_string(j.x) + " " + std::to_string(j.y) +
            " 0\"/><axis xyz=\"0 1 0\"/></joint>";
  }
  return "<robot name=\"r\">" + body + "</robot>";
}

// Wheel centres lie 0.6 apart along x and 0.5 along y. The stem ends up in the link names, so
// "mecanum_wheel" yields "fl_mecanum_wheel".
std::vector<J> four(const std::string& type = "continuous", const std::string& stem = "wheel") {
  return {{type, "chassis", "fl_" + stem, 0.3, 0.25},
          {type, "chassis", "fr_" + stem, 0.3, -0.25},
          {type, "chassis", "rl_" + stem, -0.3, 0.25},
          {type, "chassis", "rr_" + stem, -0.3, -0.25}};
}

// Four wheels whose front ones hang under knuckles of the given type.
std::vector<J> steered(const std::string& knuckle_type) {
  // The order matters to the tests below: indices 0 and 1 are the knuckles, 2 and 3 the front
  // wheels, 4 and 5 the rear ones.
  return {{knuckle_type, "chassis", "knuckle_l", 0.3, 0.25},
          {knuckle_type, "chassis", "knuckle_r", 0.3, -0.25},
          {"continuous", "knuckle_l", "fl_wheel"},
          {"continuous", "knuckle_r", "fr_wheel"},
          {"continuous", "chassis", "rl_wheel", -0.3, 0.25},
          {"continuous", "chassis", "rr_wheel", -0.3, -0.25}};
}

TEST(DriveType, DecisionTable) {
  const std::vector<J> pair = {{"continuous", "chassis", "left_wheel", 0, 0.2},
                               {"continuous", "chassis", "right_wheel", 0, -0.2}};
  std::vector<J> with_caster = pair;
  // The caster reads as a wheel too, which makes three, a count that gives "none".
  with_caster.push_back({"continuous", "chassis", "caster", -0.3, 0.0});
  std::vector<J> mecanum = four("continuous", "mecanum_wheel");
  std::vector<J> rear_knuckles = steered("revolute");
  // Swapping the x values puts fl_wheel at -0.3 and rl_wheel at 0.3. The names still say the
  // opposite, so the case holds only if position, not name, decides which axle is the front one.
  std::swap(rear_knuckles[0].x, rear_knuckles[4].x);  // knuckles now carry the rear wheels
  std::swap(rear_knuckles[1].x, rear_knuckles[5].x);
  struct Case {
    std::string what;
    std::vector<J> joints;
    std::string robot_class, expected;
    // Without cylinders the wheels have no geometry to take a radius from; no corners are found
    // and the steered layout falls back to "diff_drive".
    bool cylinders = true;
  };
  // Several cases pin the order of the tests: the humanoid and the quadruped have wheels, but
  // their class decides first, and the single OmniRoller is "omni" before its count of one could
  // make it "none". That name also checks that upper case is ignored.
  const std::vector<Case> cases = {
      {"two wheels", pair, "wheeled", "diff_drive"},
      {"two wheels and a caster", with_caster, "wheeled", "none"},
      {"one omni wheel", {{"continuous", "chassis", "OmniRoller", 0, 0.2}}, "other", "omni"},
      {"mecanum", mecanum, "wheeled", "omni"},
      {"skid steer", four(), "wheeled", "diff_drive"},
      {"revolute knuckles", steered("revolute"), "wheeled", "ackermann"},
      {"continuous knuckles", steered("continuous"), "wheeled", "diff_drive"},
      {"knuckles over the rear wheels only", rear_knuckles, "wheeled", "diff_drive"},
      {"knuckles without wheel cylinders", steered("revolute"), "wheeled", "diff_drive", false},
      {"wheeled humanoid", pair, "humanoid", "legged"},
      {"wheeled quadruped", four(), "quadruped", "legged"},
      {"gripper", {{"revolute", "chassis", "roller_finger", 0, 0.1}}, "gripper", "arm"},
      {"fixed wheels", {{"fixed", "chassis", "left_wheel", 0, 0.2}, {"fixed", "chassis", "right_wheel", 0, -0.2}},
       "wheeled", "none"},
      {"no wheels", {{"revolute", "chassis", "arm"}}, "drone", "none"},
      {"five wheels", [&] { auto v = four(); v.push_back({"continuous", "chassis", "spare_wheel", 0, 0.1}); return v; }(),
       "wheeled", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::Element root = xml::parse(urdf(c.joints, c.cylinders));
    EXPECT_EQ(classify_drive_type(root, mfu::joints_from_urdf(root), c.robot_class), c.expected);
  }
}

TEST(DriveType, SteeringKnuckleIsARevoluteJointAboveTheWheelsCarrier) {
  const xml::Element root = xml::parse(urdf(steered("revolute")));
  const auto joints = mfu::joints_from_urdf(root);
  // The indices rely on the reader keeping the order of the joints in the document.
  EXPECT_TRUE(has_steering_knuckle(joints, joints[2]));   // fl_wheel under knuckle_l
  EXPECT_FALSE(has_steering_knuckle(joints, joints[4]));  // rl_wheel on the chassis
}

// The drive type is passed in, not derived, so the same four wheels can be measured under
// different types to show which keys each one brings.
TEST(Dims, KeysFollowTheDriveType) {
  struct Case {
    std::string what;
    std::vector<J> joints;
    std::string drive_type;
    Json expected;
  };
  // The wheel centres are 2 * 0.22839 = 0.45678 apart. With a radius of 0.05 on each side the
  // robot is 0.55678 wide, more than the 0.5 of the box, which rounds to 0.5568.
  const std::vector<J> pair = {{"continuous", "chassis", "left_wheel", 0, 0.22839},
                               {"continuous", "chassis", "right_wheel", 0, -0.22839}};
  // With four wheels the box still sets the length, since 0.3 + 0.05 stays below its half of 0.4,
  // while the wheels set the width: 2 * (0.25 + 0.05) = 0.6.
  const std::vector<Case> cases = {
      {"corners", four(), "diff_drive",
       Json{{"bbox_m", Json::array({0.8, 0.6, 0.2})}, {"wheelbase_m", 0.6}, {"track_m", 0.5}, {"wheel_radius_m", 0.05}}},
      {"corners of an Ackermann base", four(), "ackermann",
       Json{{"bbox_m", Json::array({0.8, 0.6, 0.2})}, {"wheelbase_m", 0.6}, {"track_m", 0.5}, {"wheel_radius_m", 0.05}}},
      // 0.45678 rounds to 0.4568, four places.
      {"two drive wheels", pair, "diff_drive",
       Json{{"bbox_m", Json::array({0.8, 0.5568, 0.2})}, {"track_m", 0.4568}, {"wheel_radius_m", 0.05}}},
      {"omni carries the box only", four(), "omni", Json{{"bbox_m", Json::array({0.8, 0.6, 0.2})}}},
      {"legged", four(), "legged", Json{{"bbox_m", Json::array({0.8, 0.6, 0.2})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const xml::Element root = xml::parse(urdf(c.joints));
    // Comparing the dumped texts demands numbers that print alike, so a leftover such as
    // 0.6000000000000001 would fail.
    EXPECT_EQ(dims(root, mfu::joints_from_urdf(root), c.drive_type, {}).dump(), c.expected.dump());
  }
  // Nothing that resolves: the empty record, never zeros.
  const xml::Element meshes = xml::parse(
      "<robot><link name=\"a\"><collision><geometry><mesh filename=\"leg.stl\"/></geometry></collision></link></robot>");
  // The empty search cannot resolve leg.stl, so the box is left out, and "legged" asks for no
  // wheel keys.
  EXPECT_EQ(dims(meshes, {}, "legged", {}), Json::object());
}

}  // namespace
}  // namespace vantorel::retrieval
