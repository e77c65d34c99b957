// Wheels at rest whose joint reading shows no turning, converted end to end
// from their robots' rest-pose scenes: turtlebot3's tyres stand clear of its
// base (the mesh classifier falls back on fixed), MiR's drive and caster
// wheels read as cylinders sliding in their bores.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/true_joints.h"
#include "test_support/yaml_check.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"

namespace vantorel::joints {
namespace {

namespace fs = std::filesystem;
using models::JointKind;

struct DriveRobot {
  const char* urdf;   // below the corpus folder
  const char* left;   // the description's left drive wheel link
  const char* right;  // and its right one
  double separation;  // the description's track width, m
  double radius;      // its wheel radius, m
};

// Each true continuous joint comes out continuous about its axle and no
// other joint does (neither a lidar nor a laser scanner turns into a wheel);
// the drive file names the true drive pair with its track and radius.
TEST(WheelDetectionRealInput, RestPoseWheelsTurnAndDrive) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const fs::path corpus = shared / "corpus";
  const std::vector<DriveRobot> robots = {
      {"turtlebot3_description/urdf/turtlebot3_burger.urdf", "wheel_left_link", "wheel_right_link", 0.160, 0.033},
      {"mir_description/urdf/mir.urdf", "left_wheel_link", "right_wheel_link", 2 * 0.222604, 0.0625},
  };
  test_support::TempDir tmp;
  for (const auto& robot : robots) {
    SCOPED_TRACE(robot.urdf);
    if (!fs::exists(corpus / robot.urdf)) GTEST_SKIP() << "corpus robot missing: " << robot.urdf;
    const auto scene = test_support::build_robot_scene(corpus / robot.urdf, corpus);
    const fs::path glb = tmp.path() / (scene.robot_name + ".glb");
    test_support::save_scene_glb(scene, glb);
    const auto start = std::chrono::steady_clock::now();
    const auto result = pipeline::convert(glb, tmp.path() / scene.robot_name, pipeline::testing::quiet_options());
    std::printf("   %s converted in %.1f s\n", scene.robot_name.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    std::map<std::string, models::Vec3> true_axle;
    for (const auto& t : test_support::true_joint_predictions(scene)) {
      if (t.kind == JointKind::CONTINUOUS && t.axis) true_axle.emplace(t.child, t.axis->normalized());
    }
    std::set<std::string> turning;
    for (const auto& j : result.joints) {
      if (j.kind != JointKind::CONTINUOUS) continue;
      turning.insert(j.child);
      const auto truth = true_axle.find(j.child);
      ASSERT_NE(truth, true_axle.end()) << j.child << " turns in no description";
      ASSERT_TRUE(j.axis) << j.child;
      // A caster's swivel turns about the vertical, its wheel about the axle.
      EXPECT_GT(std::abs(j.axis->normalized().dot(truth->second)), std::cos(15.0 * M_PI / 180.0)) << j.child;
    }
    EXPECT_EQ(turning.size(), true_axle.size());

    const fs::path drive_file = tmp.path() / scene.robot_name / (scene.robot_name + "_diff_drive.yaml");
    ASSERT_TRUE(fs::exists(drive_file));
    const YAML::Node p = test_support::load_yaml_file(drive_file)["diff_drive_controller"]["ros__parameters"];
    EXPECT_EQ(p["left_wheel_names"].as<std::vector<std::string>>(), std::vector<std::string>{std::string("j_") + robot.left});
    EXPECT_EQ(p["right_wheel_names"].as<std::vector<std::string>>(),
              std::vector<std::string>{std::string("j_") + robot.right});
    EXPECT_NEAR(p["wheel_separation"].as<double>(), robot.separation, 0.01);
    EXPECT_NEAR(p["wheel_radius"].as<double>(), robot.radius, 0.005);
  }
}

}  // namespace
}  // namespace vantorel::joints
