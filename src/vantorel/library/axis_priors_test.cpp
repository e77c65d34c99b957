/*
 * Runs apply_axis_priors against a small catalogue written to a temporary directory, and
 * snap_axis_to_part directly on a mesh too small to have axes. The fixture's parts are the same
 * box under different names, one of them turned, so the expected axis tells which end of the joint
 * decided. The cases check the changed joint and its hit together, and that a joint left alone
 * comes back equal with no hit.
 */
#include "vantorel/library/axis_priors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/part_tables.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"

namespace vantorel::library {
namespace {

using models::JointKind;
using models::Vec3;

constexpr double kDeg = std::numbers::pi / 180.0;

// An axis `deg` degrees from +Z, tilted towards +X.
Vec3 tilted(double deg) { return {std::sin(deg * kDeg), 0.0, std::cos(deg * kDeg)}; }

// A 40 x 20 x 10 mm body turned by `turn`: its principal axes are the
// turned coordinate axes.
models::AssemblyPart body(const std::string& name, const Eigen::AngleAxisd& turn = Eigen::AngleAxisd::Identity()) {
  // The three edges differ so that the principal axes are unique; a cube would have no preferred
  // directions.
  return test_support::make_part(
      name, test_support::transformed(test_support::box_mesh({0.04, 0.02, 0.01}), Eigen::Isometry3d(turn)));
}

class AxisPriors : public testing::Test {
 protected:
  test_support::TempDir dir_;
  // Declared after dir_, since members are initialised in order and this one writes through it.
  // The bearing is recognised by its name: the 40 mm edge is 18 mm off the key of 22, far beyond
  // the default tolerance of 0.2.
  std::string catalog_ = dir_.write("c.json", R"({"entries": [
      {"name": "hobby servo", "class": "servo", "name_patterns": ["servo"]},
      {"name": "608", "class": "bearing", "name_patterns": ["bearing"], "key_dims_mm": [22, 22, 7]}]})")
                             .string();
  // Turning by 10 degrees about Y takes +Z to tilted(10), which is the axis Servo_B offers.
  Parts parts_ = {body("Servo_A"), body("Servo_B", Eigen::AngleAxisd(10 * kDeg, Vec3::UnitY())), body("Arm"),
                  body("Bearing")};

  static models::JointPrediction joint(const std::string& parent, const std::string& child, std::optional<Vec3> axis,
                                       JointKind kind = JointKind::REVOLUTE) {
    return test_support::joint_between(parent, child, kind, axis);
  }
};

// With both servos in reach the order of the ends shows. From +Z the parent changes nothing, so
// Servo_B moves the axis to tilted(10); from tilted(4) the parent, 4 degrees away, wins over the
// child, 6 degrees away.
TEST_F(AxisPriors, SnapsOntoTheActuatorAxisKeepingTheSense) {
  struct Case {
    const char* what;
    models::JointPrediction in;
    double snap_deg;
    std::optional<Vec3> out;  // nullopt: unchanged
    const char* role;
  } cases[] = {
      {"5 degrees off the parent servo", joint("Servo_A", "Arm", tilted(5)), 20, Vec3(0, 0, 1), "parent"},
      {"the opposite sense stays opposite", joint("Servo_A", "Arm", -tilted(5)), 20, Vec3(0, 0, -1), "parent"},
      {"prismatic joints snap too", joint("Servo_A", "Arm", tilted(5), JointKind::PRISMATIC), 20, Vec3(0, 0, 1),
       "parent"},
      {"25 degrees is beyond the default", joint("Servo_A", "Arm", tilted(25)), 20, std::nullopt, ""},
      {"but within 30", joint("Servo_A", "Arm", tilted(25)), 30, Vec3(0, 0, 1), "parent"},
      {"a fixed joint keeps its axis", joint("Servo_A", "Servo_B", tilted(5), JointKind::FIXED), 20, std::nullopt, ""},
      {"on the parent's axis already: the child decides", joint("Servo_A", "Servo_B", Vec3(0, 0, 1)), 20,
       tilted(10), "child"},
      {"the parent wins when it changes the joint", joint("Servo_A", "Servo_B", tilted(4)), 20, Vec3(0, 0, 1),
       "parent"},
      {"a bearing end is no actuator", joint("Bearing", "Arm", tilted(5)), 20, std::nullopt, ""},
      {"a zero axis is left alone", joint("Servo_A", "Arm", Vec3::Zero()), 20, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [joints, hits] = apply_axis_priors(parts_, {c.in}, catalog_, c.snap_deg);
    if (!c.out) {
      EXPECT_EQ(joints[0], c.in);
      EXPECT_TRUE(hits.empty());
      continue;
    }
    ASSERT_TRUE(joints[0].axis);
    EXPECT_LT((*joints[0].axis - *c.out).norm(), 1e-9);
    EXPECT_NEAR(joints[0].axis->norm(), 1.0, 1e-12);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["role"], c.role);
    EXPECT_EQ(hits[0]["actuator"], std::string(c.role) == "parent" ? c.in.parent : c.in.child);
    EXPECT_EQ(hits[0]["entry"], "hobby servo");
    EXPECT_EQ(hits[0]["class"], "servo");
    // The hit must hold the axis as it was before the joint was overwritten.
    EXPECT_EQ(hits[0]["old_axis"], util::vec3_to_json(*c.in.axis));
    EXPECT_EQ(hits[0]["new_axis"], util::vec3_to_json(*joints[0].axis));
  }
}

TEST_F(AxisPriors, TheSnapAngleIsInclusive) {
  const Vec3 axis = tilted(20);
  // The angle is measured from the rounded vector, because a literal 20 could fall just to either
  // side of it.
  const double angle = std::acos(std::clamp(axis.normalized().z(), -1.0, 1.0)) * 180.0 / std::numbers::pi;
  EXPECT_EQ(apply_axis_priors(parts_, {joint("Servo_A", "Arm", axis)}, catalog_, angle).second.size(), 1u);
  EXPECT_TRUE(apply_axis_priors(parts_, {joint("Servo_A", "Arm", axis)}, catalog_, angle - 1e-9).second.empty());
}

TEST_F(AxisPriors, NoAxisIsInventedAndAMissingCatalogueChangesNothing) {
  const Joints in = {joint("Servo_A", "Arm", std::nullopt), joint("Servo_A", "Arm", tilted(5))};
  // Only the joint without an axis is compared here; the other one lies 5 degrees off and may be
  // snapped.
  EXPECT_EQ(apply_axis_priors(parts_, in, catalog_).first[0], in[0]);
  const auto [same, hits] = apply_axis_priors(parts_, in, catalog_ + ".missing");
  EXPECT_EQ(same, in);
  EXPECT_TRUE(hits.empty());
}

TEST(SnapAxisToPart, TooFewPointsHaveNoAxes) {
  models::AssemblyPart tiny;
  // Two points span no body. The limit of 90 degrees would admit an axis in any direction, so an
  // empty result can only come from the lack of principal axes.
  tiny.mesh.vertices = models::Vertices(2, 3);
  tiny.mesh.vertices << 0, 0, 0, 1, 0, 0;
  EXPECT_FALSE(detail::snap_axis_to_part(Vec3(1, 0, 0), tiny, 90));
}

}  // namespace
}  // namespace vantorel::library
