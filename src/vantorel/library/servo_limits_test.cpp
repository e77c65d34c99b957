/*
 * Checks which joints apply_servo_limits changes and what it writes into them. Each test hands it
 * parts, joints and the path of a catalogue, and gets back the joints together with one JSON
 * record per change. The fixture writes the catalogue to a temporary folder, and its joint()
 * defaults meet every condition for adoption with a part at the origin, so a case departs from
 * them only in what it probes. The tests go from a single matching part, through travel that is
 * not centred on zero and ties between parts, to inputs that must change nothing.
 */
#include "vantorel/library/servo_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"

namespace vantorel::library {
namespace {

using models::JointKind;
using models::Vec3;
using Limits = std::pair<double, double>;

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;

// A unit vector in the xz plane, `deg` away from z. tilted(40) is 40 degrees from z, 50 from x and
// 90 from y, so no coordinate axis is closer than 40.
Vec3 tilted(double deg) { return {std::sin(deg * kDeg), 0.0, std::cos(deg * kDeg)}; }

// Three unequal sides give the box distinct principal axes, lying along x, y and z.
models::AssemblyPart body(const std::string& name, const Vec3& center) {
  return test_support::make_part(name, test_support::box_mesh({0.04, 0.02, 0.01}, center));
}

class ServoLimits : public testing::Test {
 protected:
  // Must stay above catalog_: members are initialised in declaration order, and catalog_ writes
  // through dir_.
  test_support::TempDir dir_;
  // "servo" travels +-90 degrees and is driven, "swing" 0..180 and is not,
  // "alpha" and "beta" +-45 and +-60, "stepper" has no travel.
  std::string catalog_ = dir_.write("c.json", R"({"entries": [
      {"name": "hobby servo", "class": "servo", "name_patterns": ["servo"],
       "joint": {"limits_deg": [-90, 90], "actuated": true}},
      {"name": "swing", "class": "motor", "name_patterns": ["swing"], "joint": {"limits_deg": [0, 180], "actuated": false}},
      {"name": "alpha", "class": "gear", "name_patterns": ["alpha"], "joint": {"limits_deg": [-45, 45]}},
      {"name": "beta", "class": "gear", "name_patterns": ["beta"], "joint": {"limits_deg": [-60, 60]}},
      {"name": "stepper", "class": "stepper", "name_patterns": ["stepper"], "joint": {"actuated": true}},
      {"name": "608", "class": "bearing", "name_patterns": ["bearing"], "joint": {"limits_deg": [-1, 1]}}]})")
                             .string();

  static models::JointPrediction joint(std::optional<Limits> limits, const Vec3& origin = {0.01, 0, 0},
                                       std::optional<Vec3> axis = tilted(10), JointKind kind = JointKind::REVOLUTE) {
    models::JointPrediction j = test_support::joint_between("Mount", "Arm", kind, axis, origin);
    // Assigned even when nullopt, so the joint carries exactly the limits the case names.
    j.limits = limits;
    return j;
  }
};

TEST_F(ServoLimits, AdoptsTheTravelOfTheServoOnTheJoint) {
  const Parts parts = {body("Servo", Vec3::Zero())};
  struct Case {
    const char* what;
    models::JointPrediction in;
    std::optional<Limits> adopted;  // nullopt: left alone
  } cases[] = {
      {"wide placeholder limits", joint(Limits{-4.0, 4.0}), Limits{-kPi / 2, kPi / 2}},
      {"no limits", joint(std::nullopt), Limits{-kPi / 2, kPi / 2}},
      {"axis 40 degrees off every principal axis", joint(Limits{-4.0, 4.0}, {0.01, 0, 0}, tilted(40)), std::nullopt},
      {"0.031 m away", joint(Limits{-4.0, 4.0}, {0.031, 0, 0}), std::nullopt},
      {"exactly 0.03 m away", joint(Limits{-4.0, 4.0}, {0.03, 0, 0}), Limits{-kPi / 2, kPi / 2}},
      {"no axis: nearest driver without the axis test", joint(Limits{-4.0, 4.0}, {0, 0.01, 0}, std::nullopt),
       Limits{-kPi / 2, kPi / 2}},
      {"a zero axis finds no driver", joint(Limits{-4.0, 4.0}, {0.01, 0, 0}, Vec3::Zero()), std::nullopt},
      {"tighter limits stay", joint(Limits{-1.0, 1.0}), std::nullopt},
      {"one end beyond the travel", joint(Limits{-0.5, 2.0}), Limits{-kPi / 2, kPi / 2}},
      {"equal within 1e-6", joint(Limits{-kPi / 2 - 5e-7, kPi / 2 + 5e-7}), std::nullopt},
      {"continuous joints are unbounded",
       joint(std::nullopt, {0.01, 0, 0}, tilted(10), JointKind::CONTINUOUS), std::nullopt},
      {"travel in degrees says nothing of a slide",
       joint(Limits{-4.0, 4.0}, {0.01, 0, 0}, tilted(10), JointKind::PRISMATIC), std::nullopt},
      {"fixed joints stay", joint(std::nullopt, {0.01, 0, 0}, tilted(10), JointKind::FIXED), std::nullopt},
  };
  // The catalogue's -90 and 90 degrees become -1.5708 and 1.5708 radians. For {-0.5, 2.0} only the
  // upper end lies outside, yet the lower end widens to -1.5708 too: the range is replaced as a
  // whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [joints, hits] = apply_servo_limits(parts, {c.in}, catalog_);
    if (!c.adopted) {
      // The whole joint is compared, so its limits source and actuated flag must be untouched as
      // well.
      EXPECT_EQ(joints[0], c.in);
      EXPECT_TRUE(hits.empty());
      continue;
    }
    // Starts from the input, so a change to any field other than the three set here fails the
    // comparison.
    auto expected = c.in;
    expected.limits = c.adopted;
    expected.limits_source = "library:servo";
    expected.actuated = true;
    EXPECT_EQ(joints[0], expected);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], (Json{{"child", "Arm"},
                             {"actuator", "Servo"},
                             {"entry", "hobby servo"},
                             {"old_limits", c.in.limits ? Json::array({c.in.limits->first, c.in.limits->second})
                                                        : Json(nullptr)},
                             {"new_limits", Json::array({-kPi / 2, kPi / 2})}}));
    // Adopted travel is no longer beyond the datasheet: a second pass is quiet.
    EXPECT_TRUE(apply_servo_limits(parts, joints, catalog_).second.empty());
  }
}

// Limits reach beyond the travel when an end lies outside it. Where the
// travel does not straddle zero, comparing end magnitudes would also replace
// a tighter measured range inside the travel; that range stays.
TEST_F(ServoLimits, ReplacesOnlyLimitsReachingBeyondTheTravel) {
  const Parts parts = {body("Swing_Arm_Motor", Vec3::Zero())};
  // The travel is 0 to 3.1416. -0.2 lies below it and 3.5 above it, so those ranges are replaced;
  // {0, pi} coincides with it and stays.
  struct Case {
    Limits in;
    bool replaced;
  } cases[] = {{{-0.2, 0.5}, true}, {{0.5, 1.0}, false}, {{0.0, kPi}, false}, {{0.1, 3.5}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    auto [joints, hits] = apply_servo_limits(parts, {joint(c.in)}, catalog_);
    EXPECT_EQ(hits.size(), c.replaced ? 1u : 0u);
    EXPECT_EQ(joints[0].limits, c.replaced ? Limits(0.0, kPi) : c.in);
    // The entry says "actuated": false, which is written as false and not left unset; a joint that
    // keeps its limits stays unset.
    EXPECT_EQ(joints[0].actuated, c.replaced ? std::optional<bool>(false) : std::nullopt);
  }
}

TEST_F(ServoLimits, ChoosesTheNearestAndTheLaterOfEquals) {
  // Dyadic sizes and centres, so the two distances are exactly equal.
  const auto dyadic = [](const std::string& name, const Vec3& center) {
    return test_support::make_part(name, test_support::box_mesh({0.03125, 0.015625, 0.0078125}, center));
  };
  // From a joint at the origin "alpha" and "beta" are both 1/128 away, and the later one, "beta",
  // wins with its 60 degrees. "far alpha" comes last but is 1/64 away, so order counts only
  // between equals.
  const Parts parts = {dyadic("alpha", {0.0078125, 0, 0}), dyadic("beta", {-0.0078125, 0, 0}),
                       dyadic("far alpha", {0, 0.015625, 0})};
  auto [joints, hits] = apply_servo_limits(parts, {joint(Limits{-4, 4}, Vec3::Zero())}, catalog_);
  EXPECT_EQ(joints[0].limits, (Limits{-60 * kDeg, 60 * kDeg}));
  EXPECT_EQ(joints[0].limits_source, "library:gear");
  EXPECT_EQ(joints[0].actuated, std::nullopt) << "an entry without \"actuated\" leaves it";
  // Moving the joint to x = 0.002 breaks the tie: "alpha" is now 0.0058 away and "beta" 0.0098.
  std::tie(joints, hits) = apply_servo_limits(parts, {joint(Limits{-4, 4}, {0.002, 0.0, 0})}, catalog_);
  EXPECT_EQ(hits.at(0)["actuator"], "alpha");
}

TEST_F(ServoLimits, NoDriversNoChange) {
  const Joints in = {joint(Limits{-4.0, 4.0})};
  // The stepper's entry has no travel, and the bearing's has limits of one degree that still must
  // not be adopted. The last list has no parts at all.
  for (const Parts& parts : {Parts{body("Stepper", Vec3::Zero())}, Parts{body("Bearing", Vec3::Zero())}, Parts{}}) {
    EXPECT_EQ(apply_servo_limits(parts, in, catalog_).first, in);
  }
  // A catalogue path that does not exist leaves the joints as they were and does not throw.
  EXPECT_EQ(apply_servo_limits({body("Servo", Vec3::Zero())}, in, catalog_ + ".missing").first, in);
  // A driver without vertices sits at the origin.
  models::AssemblyPart empty;
  empty.mesh.name = "Servo";
  EXPECT_EQ(detail::part_center(empty), Vec3::Zero());
  // Without an axis the choice rests on distance alone, which is zero here, so a part with nothing
  // but a name still drives the joint.
  EXPECT_EQ(apply_servo_limits({empty}, {joint(Limits{-4, 4}, Vec3::Zero(), std::nullopt)}, catalog_).second.size(), 1u);
}

}  // namespace
}  // namespace vantorel::library
