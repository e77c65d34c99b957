// A skid-steer base drawn as CAD draws one, its right wheels the left ones
// mirrored, converted as a user converts it with --verify: its wheels turn
// one way in the base frame whichever way the meshes read, its drive file
// names each side as it stands, and MuJoCo drives it forward and round by
// that file. Drawn pointing along y, it is turned to roll along x first.

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "test_support/vehicles.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/drive_checks_test.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/validate/physics_worker.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

TEST(WheeledDrive, MirroredWheelsTurnOneWayAndTheBaseDrives) {
  if (!validate::physics_worker_present()) GTEST_SKIP() << "no physics worker in this build";
  test_support::TempDir tmp;
  for (const bool along_y : {false, true}) {
    SCOPED_TRACE(along_y ? "drawn along y" : "drawn along x");
    const std::string name = along_y ? "skid_y" : "skid_x";
    const fs::path glb = tmp.path() / (name + ".glb");
    default_stages().write_parts_as_scene(test_support::mirrored_skid_steer_parts(along_y), glb);
    PipelineOptions options = testing::quiet_options();
    options.verify_roundtrip = true;
    const fs::path out = tmp.path() / name;
    const models::ConversionResult result = convert(glb, out, options);
    // Drawn along x its front is +x as drawn; drawn along y nothing tells
    // its front, and whichever wheels end on its left are its left ones.
    const std::vector<std::string> wheels = {"front_left_wheel", "rear_left_wheel", "front_right_wheel",
                                             "rear_right_wheel"};
    const std::vector<std::string> left = {"front_left_wheel", "rear_left_wheel"};
    testing::expect_base_drives(result, out, wheels, along_y ? std::nullopt : std::optional(left));
    if (along_y) {
      ASSERT_TRUE(result.orientation);
      EXPECT_NE(result.orientation->at("summary").get<std::string>().find("turned about Z to roll along X"),
                std::string::npos)
          << result.orientation->dump();
    }
  }
}

}  // namespace
}  // namespace vantorel::pipeline
