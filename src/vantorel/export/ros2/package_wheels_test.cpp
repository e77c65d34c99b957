// The description package's controllers for wheeled robots, its wheels
// found by the description reader's differential-drive detector (the seam's
// default): jackal's own URDF with the joints it states, and a rover
// converted from CAD parts with its wheels fitted as collision cylinders.
// controllers.yaml is read back by yaml-cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "test_support/vehicles.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/util/files.h"

namespace vantorel::exporters {
namespace {

namespace fs = std::filesystem;
namespace mfu = ros2::model_from_urdf;

std::vector<std::string> names_of(const YAML::Node& list) { return list.as<std::vector<std::string>>(); }

TEST(Ros2PackageWheels, JackalDrivesOnItsFourWheels) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  const fs::path urdf = shared / "corpus" / "jackal_description" / "urdf" / "jackal.urdf";
  const xml::Element root = xml::parse(util::read_text_file(urdf));
  const mfu::Joints joints = mfu::joints_from_urdf(root);
  Ros2PackageOptions options;
  options.services.robot_box = [](const fs::path&) { return std::optional<RobotBox>{}; };
  const Ros2Package package = export_ros2_package(tmp.path(), "jackal", urdf, tmp.path() / "none", joints, {}, options);
  EXPECT_TRUE(package.wheels);
  const YAML::Node yaml = test_support::load_yaml_file(package.package_dir / "config" / "controllers.yaml");
  EXPECT_EQ(yaml["controller_manager"]["ros__parameters"]["diff_drive_controller"]["type"].as<std::string>(),
            "diff_drive_controller/DiffDriveController");
  const YAML::Node drive = yaml["diff_drive_controller"]["ros__parameters"];
  EXPECT_EQ(names_of(drive["left_wheel_names"]),
            (std::vector<std::string>{"j_front_left_wheel_link", "j_rear_left_wheel_link"}));
  EXPECT_EQ(names_of(drive["right_wheel_names"]),
            (std::vector<std::string>{"j_front_right_wheel_link", "j_rear_right_wheel_link"}));
  EXPECT_NEAR(drive["wheel_separation"].as<double>(), 0.37559, 1e-6);  // six significant digits
  EXPECT_EQ(drive["wheel_radius"].as<double>(), 0.098);
  EXPECT_EQ(test_support::yaml_type(drive["wheel_separation"]), "float");
  // Only the wheels move, so no trajectory controller is left.
  EXPECT_FALSE(yaml["arm_controller"]);
}

// Converts parts saved as a GLB scene with the description package and
// fitted collision primitives; the package's controllers.yaml.
fs::path convert_with_package(const std::vector<models::AssemblyPart>& parts, const std::string& robot,
                              const fs::path& dir) {
  const fs::path glb = dir / (robot + ".glb");
  pipeline::default_stages().write_parts_as_scene(parts, glb);
  pipeline::PipelineOptions options = pipeline::testing::quiet_options();
  options.export_ros2 = true;
  options.collision_primitive = true;
  options.validate_sim = false;
  pipeline::convert(glb, dir / "out", options);
  return dir / "out" / (robot + "_description") / "config" / "controllers.yaml";
}

// Four spinning rotors are no drive wheels.
TEST(Ros2PackageWheels, ConvertedQuadrotorHasNoDriveController) {
  test_support::TempDir tmp;
  const fs::path controllers = convert_with_package(test_support::quadrotor_parts(), "quad", tmp.path());
  ASSERT_TRUE(fs::exists(controllers));
  EXPECT_FALSE(test_support::load_yaml_file(controllers)["diff_drive_controller"]) << util::read_text_file(controllers);
}

}  // namespace
}  // namespace vantorel::exporters
