// A four-wheeled car with steered front wheels, its steering declared (an
// assembly contract of generated meshes, knuckles turning about z) and
// converted as a user converts it with the ROS 2 package: the package steers
// it through the Ackermann steering controller, the knuckles by position and
// the rear wheels by velocity, with the wheelbase and track of its wheels,
// and the bring-up starts that controller. The package builds with
// ament_cmake and names the licence of the file beside the input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support/ament_check.h"
#include "test_support/test_support.h"
#include "test_support/vehicles.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/ros2/controllers.h"
#include "vantorel/export/ros2/fixtures_test.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/declared_doors.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/pipeline/run_record.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

std::string ascii_stl(const models::AssemblyPart& part) {
  std::string text = "solid " + part.mesh.name + "\n";
  const auto& v = part.mesh.vertices;
  const auto& f = *part.mesh.faces;
  for (Eigen::Index i = 0; i < f.rows(); ++i) {
    text += " facet normal 0 0 0\n  outer loop\n";
    for (int k = 0; k < 3; ++k) {
      const auto p = v.row(f(i, k));
      char line[128];
      std::snprintf(line, sizeof line, "   vertex %.9g %.9g %.9g\n", p(0), p(1), p(2));
      text += line;
    }
    text += "  endloop\n endfacet\n";
  }
  return text + "endsolid " + part.mesh.name + "\n";
}

Json joint(const std::string& parent, const std::string& child, const char* type, const models::Vec3& axis,
           const models::Vec3& origin) {
  Json j{{"parent", parent}, {"child", child}, {"type", type},
         {"axis", {axis.x(), axis.y(), axis.z()}}, {"origin", {origin.x(), origin.y(), origin.z()}}};
  if (std::string(type) == "revolute") j["limits"] = {-0.6, 0.6};
  return j;
}

// The car's contract: each part's mesh, the knuckles turning about z on the
// chassis, every wheel rolling about y.
fs::path write_car(const test_support::TempDir& tmp) {
  Json parts = Json::array();
  std::map<std::string, models::Vec3> centre;
  for (const auto& part : test_support::car_parts()) {
    tmp.write("car/" + part.mesh.name + ".stl", ascii_stl(part));
    parts.push_back({{"name", part.mesh.name}, {"mesh", part.mesh.name + ".stl"}});
    centre[part.mesh.name] = 0.5 * (part.mesh.vertices.colwise().minCoeff() + part.mesh.vertices.colwise().maxCoeff())
                                       .transpose();
  }
  const models::Vec3 z = models::Vec3::UnitZ(), y = models::Vec3::UnitY();
  Json joints = Json::array();
  for (const char* side : {"left", "right"}) {
    const std::string knuckle = std::string("front_") + side + "_knuckle";
    joints.push_back(joint("chassis", knuckle, "revolute", z, centre[knuckle]));
    const std::string front = std::string("front_") + side + "_wheel";
    joints.push_back(joint(knuckle, front, "continuous", y, centre[front]));
    const std::string rear = std::string("rear_") + side + "_wheel";
    joints.push_back(joint("chassis", rear, "continuous", y, centre[rear]));
  }
  const Json contract{{"schema", "vantorel.assembly/1"}, {"units", "m"}, {"source", "cad"},
                      {"parts", parts}, {"joints", joints}};
  tmp.write("car/LICENSE",
            "MIT License\n\nCopyright (c) 2026 The car's author\n\nPermission is hereby granted, free of charge, to "
            "any person obtaining a copy of this software\n");
  return tmp.write("car/assembly.json", contract.dump(2));
}

// The car converted with its ROS 2 package, whose URDF drives it in Gazebo.
PipelineOptions car_options() {
  PipelineOptions options = testing::quiet_options();
  options.robot_name = "car";
  options.export_ros2 = true;
  options.export_gazebo_control = true;
  options.export_moveit = false;
  options.validate_sim = false;
  return options;
}

TEST(SteeredCar, ThePackageSteersItThroughTheAckermannController) {
  test_support::TempDir tmp;
  const fs::path contract = write_car(tmp);
  const PipelineOptions options = car_options();
  const models::ConversionResult result = convert_contract(contract, tmp.path() / "out", options);
  ASSERT_TRUE(result.ros2_package_path);
  const fs::path pkg = *result.ros2_package_path;

  const fs::path controllers = pkg / "config" / "controllers.yaml";
  const std::string text = util::read_text_file(controllers);
  const YAML::Node yaml = test_support::load_yaml_file(controllers);
  const YAML::Node manager = yaml["controller_manager"]["ros__parameters"];
  EXPECT_EQ(manager["ackermann_steering_controller"]["type"].as<std::string>(),
            "ackermann_steering_controller/AckermannSteeringController")
      << text;
  // Nothing else drives a wheel or a knuckle.
  for (const char* other : {"diff_drive_controller", "wheel_velocity_controller", "arm_controller"}) {
    EXPECT_FALSE(manager[other]) << other << "\n" << text;
  }
  const YAML::Node steer = yaml["ackermann_steering_controller"]["ros__parameters"];
  EXPECT_TRUE(steer["front_steering"].as<bool>());
  EXPECT_EQ(steer["front_wheels_names"].as<std::vector<std::string>>(),
            (std::vector<std::string>{"j_front_left_knuckle", "j_front_right_knuckle"}));
  EXPECT_EQ(steer["rear_wheels_names"].as<std::vector<std::string>>(),
            (std::vector<std::string>{"j_rear_left_wheel", "j_rear_right_wheel"}));
  // Front axle x 0.2, rear -0.2; tracks 0.46 and 0.42 between the wheels.
  EXPECT_NEAR(steer["wheelbase"].as<double>(), 0.4, 1e-3);
  EXPECT_NEAR(steer["front_wheel_track"].as<double>(), 0.46, 1e-3);
  EXPECT_NEAR(steer["rear_wheel_track"].as<double>(), 0.42, 1e-3);
  EXPECT_NEAR(steer["front_wheels_radius"].as<double>(), 0.1, 2e-3);
  EXPECT_NEAR(steer["rear_wheels_radius"].as<double>(), 0.1, 2e-3);

  // The knuckles take an angle, every wheel a speed.
  const auto command =
      exporters::testing::hardware_commands(util::read_text_file(pkg / "config" / "ros2_control_hardware.xacro"));
  EXPECT_EQ(command, (std::map<std::string, std::string>{{"j_front_left_knuckle", "position"},
                                                         {"j_front_left_wheel", "velocity"},
                                                         {"j_front_right_knuckle", "position"},
                                                         {"j_front_right_wheel", "velocity"},
                                                         {"j_rear_left_wheel", "velocity"},
                                                         {"j_rear_right_wheel", "velocity"}}));
  // The bring-up starts the controller it declares.
  const std::string launch = util::read_text_file(pkg / "launch" / "gazebo.launch.py");
  EXPECT_NE(launch.find("arguments=['ackermann_steering_controller']"), std::string::npos) << launch;
  EXPECT_NE(launch.find("arguments=['joint_state_broadcaster']"), std::string::npos) << launch;

  // The licence beside the input, said on the way.
  EXPECT_NE(util::read_text_file(pkg / "package.xml").find("<license>MIT</license>"), std::string::npos);
  const auto& w = result.validation_warnings;
  EXPECT_NE(std::find_if(w.begin(), w.end(), [](const std::string& line) {
              return line.starts_with("[INFO] package.xml names the licence 'MIT' that '");
            }),
            w.end());

  const auto build = test_support::ament_build(pkg, tmp.path() / "ament");
  if (!build.skipped.empty()) {
    std::printf("   ament build skipped: %s\n", build.skipped.c_str());
    return;
  }
  ASSERT_TRUE(build.ok) << build.failed_step << ":\n" << build.output;
  EXPECT_EQ(test_support::ament_warnings(build), "");
}

// The car as one scene of meshes, converted as a user converts it, its
// knuckles made steering joints about the chassis's up direction where the
// joint stage leaves them fixed: wheel detection pairs its wheels as it pairs
// any base's, and the package steers it as a car. Then no diff-drive file
// beside the URDF drives the same wheels, none is listed, and the console
// says why.
TEST(SteeredCar, AScannedCarGetsNoDiffDriveFileBesideItsSteering) {
  test_support::TempDir tmp;
  const fs::path glb = tmp.path() / "car.glb";
  Stages stages = default_stages();
  stages.write_parts_as_scene(test_support::car_parts(), glb);
  const auto derive = stages.prepare_parts_and_joints;
  bool paired = false;
  stages.prepare_parts_and_joints = [&](const fs::path& input, Parts parts, const PipelineOptions& options,
                                        JointStageOutputs& outputs) {
    auto [derived_parts, joints] = derive(input, std::move(parts), options, outputs);
    paired = !outputs.drive_pairs.empty();
    models::Vec3 up = models::Vec3::UnitZ();
    for (const auto& part : derived_parts) {
      if (part.mesh.name != "chassis") continue;
      const models::Vec3 extent =
          (part.mesh.vertices.colwise().maxCoeff() - part.mesh.vertices.colwise().minCoeff()).transpose();
      Eigen::Index thin = 0;
      extent.minCoeff(&thin);
      up = models::Vec3::Unit(thin);
    }
    for (auto& j : joints) {
      if (!j.child.ends_with("_knuckle")) continue;
      j.kind = models::JointKind::REVOLUTE;
      j.axis = up;
      j.limits = std::pair{-0.6, 0.6};
      j.source = "geometric:screw";  // read turning, not guessed
    }
    return std::pair{std::move(derived_parts), std::move(joints)};
  };
  const PipelineOptions options = car_options();
  const fs::path out = tmp.path() / "out";
  const models::ConversionResult result = convert(glb, out, options, stages);
  ASSERT_TRUE(paired) << "wheel detection paired no wheels: the case is not the one under test";
  ASSERT_TRUE(result.ros2_package_path);
  ASSERT_TRUE(exporters::package_steers_by_ackermann(*result.ros2_package_path))
      << util::read_text_file(fs::path(*result.ros2_package_path) / "config" / "controllers.yaml");
  EXPECT_TRUE(result.drive_pairs.empty());
  EXPECT_FALSE(fs::exists(out / "car_diff_drive.yaml"));
  const std::string run = util::read_text_file(run_record_path(out, "car"));
  EXPECT_EQ(run.find("_diff_drive.yaml"), std::string::npos) << run;
  const auto& w = result.validation_warnings;
  EXPECT_NE(std::find(w.begin(), w.end(),
                      "[INFO] no diff-drive configuration written: the ROS 2 package drives the base through its "
                      "Ackermann steering controller (config/controllers.yaml)"),
            w.end());
}

}  // namespace
}  // namespace vantorel::pipeline
