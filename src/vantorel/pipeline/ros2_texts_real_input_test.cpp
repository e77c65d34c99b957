// The ROS 2 and flight texts on real robots, each read by its real consumer:
// the iris through the finish with its true joints (rotors marked as rotor
// detection marks them) into the flight plugins and files; two aircraft
// whose propellers are welded on get nothing; wheeled robots of the corpus
// converted end to end get their diff-drive file from wheel detection.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "test_support/python_check.h"
#include "test_support/robot_scene.h"
#include "test_support/sdformat_check.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "test_support/true_joints.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/ros2/diff_drive.h"
#include "vantorel/export/ros2/gazebo_config.h"
#include "vantorel/export/multirotor/gazebo.h"
#include "vantorel/export/multirotor/package.h"
#include "vantorel/export/ros2/controllers.h"
#include "vantorel/export/ros2/sensor_splice.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/joints/wheel_detection.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using testing::quiet_options;

TEST(Ros2TextsRealInput, IrisFliesFromItsWrittenUrdf) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const fs::path robots = shared / "robots";
  const auto scene = test_support::build_robot_scene(robots / "iris_description/robots/iris.urdf", robots);
  // Each part weighs what the description says its link weighs.
  const auto description = xml::parse(util::read_text_file(robots / "iris_description/robots/iris.urdf"));
  std::map<std::string, double> masses;
  for (const auto& link : description.children) {
    if (link.tag == "link" && link.find("inertial") != nullptr) {
      masses[*link.get("name")] = std::stod(*link.find("inertial")->find("mass")->get("value"));
    }
  }
  std::vector<models::AssemblyPart> parts;
  for (const auto& [name, m] : scene.links) {
    parts.push_back(test_support::make_part(name, m));
    parts.back().mesh.mass = masses.at(name);
  }
  auto joints = testing::rotor_marked_joints(scene, [](const std::string& child) { return child.find("rotor_") != std::string::npos; });
  test_support::TempDir tmp;
  const auto start = std::chrono::steady_clock::now();
  const auto result = finish::finalize(scene.robot_name, parts, joints, tmp.path() / "out", quiet_options());
  const std::string urdf = util::read_text_file(result.urdf_path);

  // The packaged copy: sensors, then the flight plugins; the ros2_control
  // block is spliced too here so that one text carries all three.
  const std::string with_sensors = exporters::inject_sensor_blocks(urdf, parts);
  const auto [flying, sizing] = exporters::inject_multirotor_gazebo(with_sensors, joints, scene.robot_name);
  ASSERT_TRUE(sizing);
  const std::string all = exporters::inject_ros2_control(flying, joints, scene.robot_name, "gz");
  EXPECT_EQ(test_support::urdfdom_error(all), "");
  const auto layout = exporters::rotors_from_urdf(urdf, joints);
  std::printf("   iris: %zu links, URDF mass %.4f kg, airframe %s\n", parts.size(), sizing->mass,
              layout.base_link.c_str());
  std::printf("   sizing: motorConstant %s, hover %.1f rad/s (%.1f%% throttle)\n",
              util::format_general(sizing->motor_constant).c_str(), sizing->hover_velocity(),
              100 * sizing->hover_throttle());
  for (const auto& r : layout.rotors) {
    std::printf("   %s at (%.3f, %.3f, %.3f) %s\n", r.link.c_str(), r.xyz[0], r.xyz[1], r.xyz[2],
                std::string(r.turning()).c_str());
  }
  ASSERT_EQ(layout.rotors.size(), 4u);
  EXPECT_EQ(sizing->n_rotors, 4);
  EXPECT_NEAR(sizing->mass, 1.5 + 4 * 0.005, 1e-9);  // the description's links with geometry
  EXPECT_EQ(layout.base_link, exporters::urdf_root_link(urdf));
  // Diagonal rotors turn alike, neighbours oppositely: the iris's rotors 0
  // and 1 are one diagonal (its counter-clockwise propellers), 2 and 3 the other.
  std::map<std::string, int> direction;
  for (const auto& r : layout.rotors) direction[r.link.substr(r.link.size() - 1)] = r.direction;
  EXPECT_EQ(direction["0"], direction["1"]);
  EXPECT_EQ(direction["2"], direction["3"]);
  EXPECT_EQ(direction["0"], -direction["2"]);

  // The flight package around that copy.
  const std::string pkg = scene.robot_name + "_description", urdf_name = scene.robot_name + ".urdf";
  tmp.write("install/" + pkg + "/urdf/" + urdf_name, flying);
  tmp.write("install/" + pkg + "/model.config", exporters::model_config(pkg, scene.robot_name, urdf_name));
  const auto world = tmp.write("install/" + pkg + "/worlds/" + scene.robot_name + "_world.sdf",
                               exporters::world_sdf(pkg, scene.robot_name));
  const auto bridge = tmp.write("install/" + pkg + "/config/gz_bridge.yaml", exporters::bridge_config(scene.robot_name));
  const auto launch = tmp.write("install/" + pkg + "/launch/flight.launch.py",
                                exporters::flight_launch(pkg, scene.robot_name, urdf_name));
  tmp.write("install/" + pkg + "/FLIGHT.md", exporters::flight_readme(pkg, scene.robot_name, urdf_name, *sizing));

  const YAML::Node topics = test_support::load_yaml_file(bridge);
  EXPECT_EQ(topics[0]["gz_topic_name"].as<std::string>(), "/" + scene.robot_name + "/gazebo/command/twist");
  const auto python = test_support::python_check(launch);
  EXPECT_EQ(python.error, "");
  EXPECT_TRUE(python.has_string(pkg));
  EXPECT_TRUE(python.has_string(urdf_name));
  // The world loads in libsdformat with its one aircraft: model://<pkg>
  // resolves through model.config to the URDF copy, which loads too.
  const auto sdf = test_support::check_sdf_file(world, {.uri_paths = {{"model://", tmp.path() / "install"}}});
  EXPECT_TRUE(sdf.ok()) << test_support::joined_errors(sdf);
  EXPECT_EQ(sdf.world_name, scene.robot_name + "_world");
  ASSERT_EQ(sdf.models.size(), 2u);  // the ground plane and the aircraft
  const auto* aircraft = sdf.model(scene.robot_name);
  ASSERT_NE(aircraft, nullptr);
  EXPECT_EQ(aircraft->links.size(), parts.size());
  EXPECT_NEAR(aircraft->pose_world.translation().z(), 0.15, 1e-12);
  for (const auto& r : layout.rotors) {
    const auto* joint = aircraft->joint(r.joint);
    ASSERT_NE(joint, nullptr) << r.joint;
    EXPECT_EQ(joint->child, r.link);
  }
  std::printf("   finish and flight files in %.1f s\n", seconds_since(start));
}

// Aircraft whose propellers the description welds on: no joint carries the
// rotor source, so nothing is added and no sizing comes back.
TEST(Ros2TextsRealInput, WeldedPropellersGetNoFlightPlugins) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  const fs::path corpus = shared / "corpus";
  for (const char* relative : {"crazyflie_cf2x/cf2x.urdf", "skydio_x2_description/urdf/skydio_x2.urdf"}) {
    SCOPED_TRACE(relative);
    if (!fs::exists(corpus / relative)) GTEST_SKIP() << "corpus robot missing: " << relative;
    const std::string text = util::read_text_file(corpus / relative);
    const auto scene = test_support::build_robot_scene(corpus / relative, corpus);
    const auto joints = test_support::true_joint_predictions(scene);
    const auto [same, sizing] = exporters::inject_multirotor_gazebo(text, joints, scene.robot_name);
    EXPECT_EQ(same, text);
    EXPECT_FALSE(sizing);
    EXPECT_EQ(exporters::inject_ros2_control(text, joints, scene.robot_name), text);  // nothing movable
    std::printf("   %s: %zu links with geometry, %zu joints, no rotor joint: unchanged\n", relative,
                scene.links.size(), joints.size());
  }
}

struct WheeledRobot {
  const char* urdf;                 // below the corpus folder
  std::vector<std::string> wheels;  // the description's drive wheel links
  double separation;                // the description's track width, m
  double radius;                    // its wheel radius, m
};

const std::vector<WheeledRobot> kWheeledRobots = {
    {"jackal_description/urdf/jackal.urdf",
     {"front_left_wheel_link", "front_right_wheel_link", "rear_left_wheel_link", "rear_right_wheel_link"},
     2 * 0.187795, 0.098},
    {"turtlebot3_description/urdf/turtlebot3_burger.urdf", {"wheel_left_link", "wheel_right_link"}, 0.160, 0.033},
};

// The wheeled robots whose description the corpus holds, at rest pose.
std::vector<std::pair<WheeledRobot, test_support::RobotScene>> wheeled_scenes(const fs::path& corpus) {
  std::vector<std::pair<WheeledRobot, test_support::RobotScene>> out;
  for (const auto& robot : kWheeledRobots) {
    if (fs::exists(corpus / robot.urdf)) out.emplace_back(robot, test_support::build_robot_scene(corpus / robot.urdf, corpus));
  }
  return out;
}

// What a diff-drive file says, checked against the written URDF and the
// description.
void check_drive_file(const fs::path& drive_file, const fs::path& urdf_path, const WheeledRobot& robot) {
  const YAML::Node root = test_support::load_yaml_file(drive_file);
  const YAML::Node p = root["diff_drive_controller"]["ros__parameters"];
  const auto left = p["left_wheel_names"].as<std::vector<std::string>>();
  const auto right = p["right_wheel_names"].as<std::vector<std::string>>();
  const double separation = p["wheel_separation"].as<double>();
  const double radius = p["wheel_radius"].as<double>();
  const std::string base = p["base_frame_id"].as<std::string>();
  std::string names;
  for (const auto& n : left) names += " L:" + n;
  for (const auto& n : right) names += " R:" + n;
  std::printf("  %s\n   separation %.4f m (description %.4f), radius %.4f m (description %.4f), base_frame_id %s\n",
              names.c_str(), separation, robot.separation, radius, robot.radius, base.c_str());
  EXPECT_EQ(test_support::yaml_type(root["controller_manager"]["ros__parameters"]["update_rate"]), "int");
  EXPECT_EQ(test_support::yaml_type(p["wheel_separation"]), "float");
  EXPECT_EQ(test_support::yaml_type(p["wheel_radius"]), "float");
  EXPECT_EQ(test_support::yaml_type(p["use_stamped_vel"]), "bool");
  const std::string urdf = util::read_text_file(urdf_path);
  EXPECT_EQ(base, exporters::urdf_root_link(urdf));
  // Every wheel is a drive wheel of the description, named as the URDF names its joint.
  std::vector<std::string> wheels;
  for (const auto* side : {&left, &right}) {
    for (const auto& name : *side) {
      EXPECT_NE(urdf.find("<joint name=\"" + name + "\""), std::string::npos) << name;
      wheels.push_back(name.substr(2));
    }
  }
  std::sort(wheels.begin(), wheels.end());
  std::vector<std::string> truth = robot.wheels;
  std::sort(truth.begin(), truth.end());
  EXPECT_EQ(wheels, truth);
  EXPECT_NEAR(separation, robot.separation, 0.02);
  EXPECT_NEAR(radius, robot.radius, 0.01);
}

// The corpus's wheeled robots at rest pose with their true joints: wheel
// detection on the finished robot gives the pairs, and the conversion's
// drive stage writes them beside the URDF.
TEST(Ros2TextsRealInput, WheeledRobotsDriveFileFromWheelDetection) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  for (const auto& [robot, scene] : wheeled_scenes(shared / "corpus")) {
    SCOPED_TRACE(robot.urdf);
    std::vector<models::AssemblyPart> parts;
    for (const auto& [name, m] : scene.links) parts.push_back(test_support::make_part(name, m));
    auto joints = test_support::true_joint_predictions(scene);
    const fs::path out = tmp.path() / scene.robot_name;
    const auto result = finish::finalize(scene.robot_name, parts, joints, out, quiet_options());
    const auto [detected, pairs] = joints::detect_wheels(parts, joints);
    std::printf("   %s: %d links, %zu drive pair(s) from wheel detection\n", scene.robot_name.c_str(),
                result.num_links, pairs.size());
    ASSERT_FALSE(pairs.empty());
    const fs::path file = default_stages().write_diff_drive_config(out, scene.robot_name, pairs);
    EXPECT_EQ(file, out / (scene.robot_name + "_diff_drive.yaml"));
    check_drive_file(file, result.urdf_path, robot);

    // The description package's controller files for the same wheels: the
    // wheels drive the base, no other joint moves, so no arm controller.
    exporters::DiffDriveWheels wheels{.separation = pairs[0].separation, .radius = pairs[0].radius};
    for (const auto& pair : pairs) {
      wheels.left_children.push_back(pair.left_joint);
      wheels.right_children.push_back(pair.right_joint);
    }
    const YAML::Node controllers = test_support::load_yaml(exporters::controllers_yaml(detected, wheels));
    const YAML::Node manager = controllers["controller_manager"]["ros__parameters"];
    EXPECT_EQ(manager["diff_drive_controller"]["type"].as<std::string>(), "diff_drive_controller/DiffDriveController");
    EXPECT_FALSE(manager["arm_controller"]);
    EXPECT_EQ(controllers["diff_drive_controller"]["ros__parameters"]["left_wheel_names"].size(), pairs.size());
    EXPECT_EQ(test_support::yaml_type(controllers["diff_drive_controller"]["ros__parameters"]["use_stamped_vel"]),
              "bool");
    // Both files configure this one base alike.
    const YAML::Node drive = test_support::load_yaml_file(file);
    EXPECT_EQ(drive["controller_manager"]["ros__parameters"]["update_rate"].as<int>(), manager["update_rate"].as<int>());
    EXPECT_EQ(drive["diff_drive_controller"]["ros__parameters"]["use_stamped_vel"].as<bool>(),
              controllers["diff_drive_controller"]["ros__parameters"]["use_stamped_vel"].as<bool>());
    const xml::Element stub = xml::parse(exporters::hardware_stub_xacro(detected));
    EXPECT_EQ(stub.children.at(0).find("ros2_control")->children.size(), 1 + 2 * pairs.size());
  }
}

// The same robots converted end to end from their rest-pose scenes: the
// drive file is written exactly when wheel detection found a pair.
TEST(Ros2TextsRealInput, ConvertedWheeledRobotsWriteTheirDriveFile) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  for (const auto& [robot, scene] : wheeled_scenes(shared / "corpus")) {
    SCOPED_TRACE(robot.urdf);
    const fs::path glb = tmp.path() / (scene.robot_name + ".glb");
    test_support::save_scene_glb(scene, glb);
    const fs::path out = tmp.path() / scene.robot_name;
    const auto start = std::chrono::steady_clock::now();
    const auto result = convert(glb, out, quiet_options());
    const fs::path drive_file = out / (scene.robot_name + "_diff_drive.yaml");
    int continuous = 0;
    for (const auto& j : result.joints) continuous += j.kind == JointKind::CONTINUOUS ? 1 : 0;
    std::printf("   %s: %d links, %d continuous joint(s), %zu drive pair(s), converted in %.1f s\n",
                scene.robot_name.c_str(), result.num_links, continuous, result.drive_pairs.size(),
                seconds_since(start));
    // Every one of these robots drives on a pair of wheels.
    ASSERT_FALSE(result.drive_pairs.empty());
    EXPECT_TRUE(fs::exists(drive_file));
    check_drive_file(drive_file, result.urdf_path, robot);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
