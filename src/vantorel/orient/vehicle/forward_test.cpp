#include "vantorel/orient/vehicle/forward.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantorel/joints/wheel_detection.h"

namespace vantorel::orient {
namespace {

using models::JointKind;
using models::JointPrediction;
using models::Vec3;
using Joints = std::vector<JointPrediction>;

JointPrediction hinge(const std::string& parent, const std::string& child, JointKind kind, const Vec3& axis,
                      const Vec3& at, const std::string& source = "geom:wheel") {
  JointPrediction j{parent, child, kind, axis, at};
  j.source = source;
  return j;
}

// Four wheels on a chassis at (x, y) = (+-0.2, +-0.2); `front_steers` hangs
// the two wheels at y = +0.2 from knuckles about the vertical, as a car
// drawn pointing along +y has them.
Joints base(const Vec3& axle, bool front_steers = false) {
  Joints joints;
  int n = 0;
  for (const double x : {0.2, -0.2}) {
    for (const double y : {0.2, -0.2}) {
      const std::string wheel = "w" + std::to_string(n++);
      const Vec3 at(x, y, 0.1);
      if (front_steers && y > 0.0) {
        joints.push_back(hinge("chassis", "k_" + wheel, JointKind::REVOLUTE, Vec3::UnitZ(), at, "geometric:screw"));
        joints.push_back(hinge("k_" + wheel, wheel, JointKind::CONTINUOUS, axle, at));
      } else {
        joints.push_back(hinge("chassis", wheel, JointKind::CONTINUOUS, axle, at));
      }
    }
  }
  return joints;
}

const std::set<std::string> kWheels = {"w0", "w1", "w2", "w3"};

// A base whose axles lie along x is turned a quarter about z to roll along
// x: forward is the input's -y, unless its steered axle stands at +y.
TEST(VehicleForward, AQuarterTurnLaysTheAxlesAlongY) {
  const struct {
    const char* what;
    Joints joints;
    std::optional<Vec3> forward;  // the input direction brought to +x; none: no turn
  } cases[] = {
      {"axles along y already", base(Vec3::UnitY()), std::nullopt},
      {"axles along x", base(Vec3::UnitX()), Vec3(0, -1, 0)},
      {"axles along -x, mirrored wheels", base(-Vec3::UnitX()), Vec3(0, -1, 0)},
      {"a car whose steered axle is at +y", base(Vec3::UnitX(), true), Vec3(0, 1, 0)},
      {"steep axles lay nothing", base(Vec3(0.3, 0, 1).normalized()), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Rotation> turn = forward_turn(c.joints, kWheels);
    ASSERT_EQ(turn.has_value(), c.forward.has_value());
    if (!turn) continue;
    EXPECT_TRUE((*turn * *c.forward).isApprox(Vec3::UnitX(), 1e-12)) << (*turn * *c.forward).transpose();
    EXPECT_TRUE((*turn * Vec3::UnitZ()).isApprox(Vec3::UnitZ(), 1e-12));
  }
  EXPECT_FALSE(forward_turn(base(Vec3::UnitX()), {}));
}

// Whatever sign a wheel's mesh gave its axle, every wheel ends turning about
// +y, and a steering joint about -z turns about +z with its range mirrored;
// what a person declared stays as declared.
TEST(VehicleForward, EveryWheelRollsForwardOnAPositiveTurn) {
  Joints joints = base(Vec3::UnitY(), true);
  const auto into = [&](const std::string& child) -> JointPrediction& {
    return *std::find_if(joints.begin(), joints.end(), [&](const auto& j) { return j.child == child; });
  };
  into("w0").axis = -Vec3::UnitY();  // a mirrored wheel under its knuckle
  into("w1").axis = Vec3(0.01, -1, 0);
  into("k_w0").axis = -Vec3::UnitZ();
  into("k_w0").limits = std::pair(-0.2, 0.6);
  into("w3").axis = -Vec3::UnitY();
  into("w3").source = "human:review";
  JointPrediction lidar = hinge("chassis", "lidar", JointKind::CONTINUOUS, -Vec3::UnitY(), Vec3::Zero());
  joints.push_back(lidar);
  const std::vector<std::string> turned = roll_wheels_forward(joints, kWheels);
  EXPECT_EQ(turned, (std::vector<std::string>{"k_w0", "w0", "w1"}));
  for (const auto& j : joints) {
    SCOPED_TRACE(j.child);
    if (j.child == "w3") {
      EXPECT_EQ(*j.axis, -Vec3::UnitY());  // declared
    } else if (j.child == "lidar") {
      EXPECT_EQ(*j.axis, -Vec3::UnitY());  // no wheel
    } else if (kWheels.count(j.child)) {
      EXPECT_GT(j.axis->y(), 0.99);
    } else {
      EXPECT_EQ(*j.axis, Vec3::UnitZ());
    }
  }
  EXPECT_EQ(into("k_w0").limits, std::pair(-0.6, 0.2));
}

}  // namespace
}  // namespace vantorel::orient
