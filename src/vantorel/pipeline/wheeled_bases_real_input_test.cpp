// The wheeled bases of the corpus, converted from their rest-pose scenes
// with --verify as a user converts them: their drive wheels turn one way in
// the base frame, their drive files name each side as it stands, MuJoCo
// drives each forward and round by its file (and not with one wheel turned
// round), and their sensors and what is bolted on them stay fixed.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/drive_checks_test.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

struct Base {
  const char* urdf;                   // below the corpus folder
  std::vector<std::string> wheels;    // the description's drive wheel links
  std::vector<std::string> left;      // those of them on its left
  std::vector<std::string> fixed;     // sensors and mounts its description fixes
};

TEST(WheeledBasesRealInput, DriveWheelsAgreeAndTheBasesDrive) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  if (!validate::physics_worker_present()) GTEST_SKIP() << "no physics worker in this build";
  const fs::path corpus = shared / "corpus";
  const std::vector<Base> bases = {
      {"jackal_description/urdf/jackal.urdf",
       {"front_left_wheel_link", "front_right_wheel_link", "rear_left_wheel_link", "rear_right_wheel_link"},
       {"front_left_wheel_link", "rear_left_wheel_link"},
       {"navsat_link"}},
      {"mir_description/urdf/mir.urdf",
       {"left_wheel_link", "right_wheel_link"},
       {"left_wheel_link"},
       {"front_laser_link", "back_laser_link"}},
      {"turtlebot3_description/urdf/turtlebot3_burger.urdf",
       {"wheel_left_link", "wheel_right_link"},
       {"wheel_left_link"},
       {"base_scan"}},
  };
  test_support::TempDir tmp;
  for (const Base& base : bases) {
    SCOPED_TRACE(base.urdf);
    if (!fs::exists(corpus / base.urdf)) GTEST_SKIP() << "corpus robot missing: " << base.urdf;
    const auto scene = test_support::build_robot_scene(corpus / base.urdf, corpus);
    const fs::path glb = tmp.path() / (scene.robot_name + ".glb");
    test_support::save_scene_glb(scene, glb);
    PipelineOptions options = testing::quiet_options();
    options.verify_roundtrip = true;
    const fs::path out = tmp.path() / scene.robot_name;
    const auto start = std::chrono::steady_clock::now();
    const models::ConversionResult result = convert(glb, out, options);
    std::printf("   %s converted and verified in %.1f s\n", scene.robot_name.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    testing::expect_base_drives(result, out, base.wheels, base.left);
    for (const std::string& part : base.fixed) {
      SCOPED_TRACE(part);
      const auto joint = std::find_if(result.joints.begin(), result.joints.end(),
                                      [&](const models::JointPrediction& j) { return j.child == part; });
      if (joint != result.joints.end()) {
        EXPECT_EQ(joint->kind, models::JointKind::FIXED) << joint->source;
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
