// A mobile manipulator exported one mesh per body (a chassis and its cover,
// two drive wheels each beside its motor, a caster in its fork, a turret,
// shoulder, upper arm, forearm and wrist, a palm with two fingers),
// converted with the class texts a user would give it: it drives off on its
// wheels whatever the text, and the arm it carries keeps its joints. A wheel
// on its motor's shaft turns on the motor, and the motor is held: a second
// turn about the axle would spin the motor instead of driving the wheel.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support/meshes.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/benchmark/primitives.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::Vec3;

mesh::TriMesh box(const Vec3& lo, const Vec3& hi) { return test_support::box_mesh(hi - lo, (lo + hi) / 2.0); }

// A disc of radius `r` and width `w` about the line along `axis` through `centre`.
mesh::TriMesh disc(const Vec3& centre, double r, double w, const Vec3& axis) {
  mesh::TriMesh m = benchmark::cylinder_mesh(r, w, 48);
  const Eigen::Matrix3d turn = Eigen::Quaterniond::FromTwoVectors(Vec3::UnitZ(), axis).toRotationMatrix();
  m.vertices = (m.vertices * turn.transpose()).eval();
  return test_support::translated(std::move(m), centre);
}

// Where each drive motor sits: its height, the middle and length of its
// body along the axle (the chassis side is 0.2 m out), and its wheel's middle
// along the axle; every wheel's axle is 0.08 m up.
struct Motors {
  double z, y, length, wheel_y;
};

test_support::RobotScene mobile_manipulator(const Motors& m) {
  test_support::RobotScene scene;
  scene.robot_name = "rover_arm";
  auto add = [&](const char* name, mesh::TriMesh m) { scene.links.emplace_back(name, std::move(m)); };
  add("chassis", box({-0.3, -0.2, 0.07}, {0.3, 0.2, 0.2}));
  add("top_cover", box({-0.3, -0.2, 0.2}, {0.3, 0.2, 0.21}));
  add("left_wheel", disc({0, m.wheel_y, 0.08}, 0.08, 0.04, Vec3::UnitY()));
  add("right_wheel", disc({0, -m.wheel_y, 0.08}, 0.08, 0.04, Vec3::UnitY()));
  add("left_motor", disc({0, m.y, m.z}, 0.03, m.length, Vec3::UnitY()));
  add("right_motor", disc({0, -m.y, m.z}, 0.03, m.length, Vec3::UnitY()));
  add("caster_fork", box({-0.28, -0.02, 0.05}, {-0.22, 0.02, 0.07}));
  add("caster_wheel", disc({-0.25, 0, 0.025}, 0.025, 0.02, Vec3::UnitY()));
  add("turret", disc({0.1, 0, 0.24}, 0.06, 0.06, Vec3::UnitZ()));
  add("shoulder_bracket", box({0.06, -0.04, 0.27}, {0.14, 0.04, 0.36}));
  add("shoulder_motor", disc({0.1, 0.06, 0.33}, 0.03, 0.04, Vec3::UnitY()));
  add("upper_arm", box({0.08, -0.08, 0.30}, {0.12, -0.04, 0.60}));
  add("elbow_motor", disc({0.1, -0.02, 0.57}, 0.02, 0.04, Vec3::UnitY()));
  add("forearm", box({0.08, -0.12, 0.55}, {0.40, -0.08, 0.59}));
  add("wrist", disc({0.42, -0.10, 0.57}, 0.02, 0.04, Vec3::UnitX()));
  add("palm", box({0.44, -0.14, 0.55}, {0.48, -0.06, 0.59}));
  add("finger_left", box({0.48, -0.14, 0.56}, {0.54, -0.12, 0.58}));
  add("finger_right", box({0.48, -0.08, 0.56}, {0.54, -0.06, 0.58}));
  return scene;
}

TEST(MobileManipulatorRealInput, TheBaseDrivesAndTheArmKeepsItsJointsWhateverTheClassText) {
  test_support::TempDir tmp;
  // Motors above the axles, the wheels on the chassis sides; then motors in
  // the chassis on the axles, each wheel on its motor's shaft clear of the
  // chassis. Each without a class text, then with texts naming the arm and
  // the base it rides on.
  const Motors above = {0.12, 0.17, 0.06, 0.22};
  const Motors on_shafts = {0.08, 0.1725, 0.065, 0.225};
  const std::pair<const Motors*, const char*> cases[] = {
      {&above, ""},     {&above, "mobile manipulator"},     {&above, "mobile robot arm"},
      {&on_shafts, ""}, {&on_shafts, "mobile manipulator"}, {&on_shafts, "mobile robot arm"}};
  for (const auto& [motors, text] : cases) {
    const std::string stem = motors == &above ? "above" : "on_shafts";
    SCOPED_TRACE(stem + ", class '" + text + "'");
    const fs::path glb = tmp.path() / (stem + ".glb");
    test_support::save_scene_glb(mobile_manipulator(*motors), glb);
    PipelineOptions options = testing::quiet_options();
    if (*text) options.robot_class = text;
    const fs::path out = tmp.path() / (stem + "_" + std::to_string(std::string(text).size()));
    const models::ConversionResult result = convert(glb, out, options);
    // Free: no link holds it to the world.
    std::ifstream urdf(result.urdf_path);
    const std::string text_written((std::istreambuf_iterator<char>(urdf)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text_written.find("<parent link=\"world\""), std::string::npos);
    const auto joint_of = [&](const std::string& child) {
      const auto j = std::find_if(result.joints.begin(), result.joints.end(),
                                  [&](const models::JointPrediction& p) { return p.child == child; });
      return j == result.joints.end() ? std::optional<models::JointPrediction>() : std::optional(*j);
    };
    // Each drive wheel rolls, on its motor or on the chassis.
    for (const char* side : {"left", "right"}) {
      const std::string wheel = std::string(side) + "_wheel";
      const std::string motor = std::string(side) + "_motor";
      const auto w = joint_of(wheel);
      const auto m = joint_of(motor);
      ASSERT_TRUE(w && m);
      const bool rolls = w->kind == models::JointKind::CONTINUOUS ||
                         (m->kind == models::JointKind::CONTINUOUS && m->parent == wheel);
      EXPECT_TRUE(rolls) << wheel << ": " << w->source << "; " << motor << ": " << m->source;
      if (w->parent == motor) {
        EXPECT_EQ(m->kind, models::JointKind::FIXED) << motor << " carries " << wheel << ": " << m->source;
      }
    }
    // The shoulder and elbow stay joints of the arm.
    for (const char* child : {"upper_arm", "forearm"}) {
      const auto j = joint_of(child);
      ASSERT_TRUE(j) << child;
      EXPECT_NE(j->kind, models::JointKind::FIXED) << child << ": " << j->source;
    }
    for (const auto& j : result.joints) EXPECT_EQ(j.source.find("dof-cap"), std::string::npos) << j.child;
  }
}

}  // namespace
}  // namespace vantorel::pipeline
