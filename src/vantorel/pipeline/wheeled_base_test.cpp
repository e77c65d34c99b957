// A four-wheeled differential-drive base converted as a user converts it
// (body and four wheels in one scene, mesh collision, the ROS 2 package, the
// MuJoCo scene): its wheels collide as cylinders of their own size, its
// package drives them through the diff-drive controller with velocity
// commands, and it comes to rest on the floor in MuJoCo.

#include <gtest/gtest.h>
#include <mujoco/mujoco.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_support/mujoco_check.h"
#include "test_support/test_support.h"
#include "test_support/urdf_round_trip.h"
#include "test_support/vehicles.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/sim/mjcf.h"
#include "vantorel/review/document.h"
#include "vantorel/pipeline/apply_review.h"
#include "vantorel/pipeline/convert.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"
#include "vantorel/pipeline/stages.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kWheels = {"front_left", "front_right", "rear_left", "rear_right"};

struct Converted {
  test_support::TempDir tmp;
  models::ConversionResult result{"", "", "", 0, 0};
  fs::path out;
};

// The outputs a user of a wheeled base asks for.
PipelineOptions rover_options() {
  PipelineOptions options = testing::quiet_options();
  options.export_ros2 = true;
  options.export_gazebo_control = true;
  options.export_mjcf = true;
  options.validate_sim = false;
  return options;
}

const Converted& rover() {
  // Held to the end of the run, and freed then, so its folder does not outlive the tests.
  static const std::unique_ptr<Converted> converted = [] {
    auto c = std::make_unique<Converted>();
    const fs::path glb = c->tmp.path() / "rover.glb";
    default_stages().write_parts_as_scene(test_support::rover_parts(), glb);
    c->out = c->tmp.path() / "out";
    c->result = convert(glb, c->out, rover_options());
    return c;
  }();
  return *converted;
}

// Each link's collision elements, by link name.
std::map<std::string, std::vector<const xml::Element*>> collisions(const xml::Element& robot) {
  std::map<std::string, std::vector<const xml::Element*>> out;
  for (const auto& link : robot.children) {
    if (link.tag != "link") continue;
    auto& list = out[*link.get("name")];
    for (const auto& child : link.children) {
      if (child.tag == "collision") list.push_back(&child);
    }
  }
  return out;
}

TEST(WheeledBase, WheelsCollideAsTheirOwnCylinders) {
  const Converted& c = rover();
  const xml::Element robot = xml::parse(util::read_text_file(c.result.urdf_path));
  const auto by_link = collisions(robot);
  for (const std::string& wheel : kWheels) {
    SCOPED_TRACE(wheel);
    ASSERT_EQ(by_link.count(wheel), 1u);
    ASSERT_EQ(by_link.at(wheel).size(), 1u) << "one cylinder, not hull pieces";
    const xml::Element* cylinder = by_link.at(wheel).front()->find("geometry")->find("cylinder");
    ASSERT_NE(cylinder, nullptr);
    EXPECT_NEAR(std::stod(*cylinder->get("radius")), 0.1, 1e-3);
    EXPECT_NEAR(std::stod(*cylinder->get("length")), 0.02, 1e-3);
  }
  // The body keeps its own collision geometry.
  EXPECT_FALSE(by_link.at("chassis").empty());
}

// Each wheel's joint, one row a wheel: written as a continuous joint of its
// own name, paired on its axle and side in the run's record and its drive
// file, listed on that side of the package's diff-drive controller and
// commanded by velocity in the hardware the controllers claim.
TEST(WheeledBase, ThePackageDrivesTheWheelsByVelocity) {
  const Converted& c = rover();
  ASSERT_TRUE(c.result.ros2_package_path);
  const fs::path pkg = *c.result.ros2_package_path;
  const fs::path controllers = pkg / "config" / "controllers.yaml";
  const YAML::Node yaml = test_support::load_yaml_file(controllers);
  const YAML::Node manager = yaml["controller_manager"]["ros__parameters"];
  EXPECT_EQ(manager["diff_drive_controller"]["type"].as<std::string>(), "diff_drive_controller/DiffDriveController")
      << util::read_text_file(controllers);
  // No wheel is left to a trajectory controller, nor to any other.
  EXPECT_FALSE(manager["arm_controller"]) << util::read_text_file(controllers);
  EXPECT_FALSE(manager["wheel_velocity_controller"]) << util::read_text_file(controllers);
  const YAML::Node drive = yaml["diff_drive_controller"]["ros__parameters"];
  EXPECT_NEAR(drive["wheel_radius"].as<double>(), 0.1, 0.01);
  EXPECT_NEAR(drive["wheel_separation"].as<double>(), 0.44, 0.03);

  const std::string urdf = util::read_text_file(c.result.urdf_path);
  const fs::path drive_path = c.out / "rover_diff_drive.yaml";
  ASSERT_TRUE(fs::is_regular_file(drive_path));
  const YAML::Node drive_file = test_support::load_yaml_file(drive_path)["diff_drive_controller"]["ros__parameters"];
  std::map<std::string, std::string> command;
  const xml::Element hardware = xml::parse(util::read_text_file(pkg / "config" / "ros2_control_hardware.xacro"));
  for (const auto& joint : hardware.children.at(0).find("ros2_control")->children) {
    if (joint.tag == "joint") command[*joint.get("name")] = *joint.find("command_interface")->get("name");
  }
  ASSERT_EQ(c.result.drive_pairs.size(), 2u);
  const auto listed = [](const YAML::Node& names, const std::string& joint) {
    const auto all = names.as<std::vector<std::string>>();
    return std::find(all.begin(), all.end(), joint) != all.end();
  };
  const struct {
    const char* wheel;
    const char* side;
    std::size_t axle;
  } wheels[] = {{"front_left", "left", 0}, {"front_right", "right", 0}, {"rear_left", "left", 1}, {"rear_right", "right", 1}};
  for (const auto& w : wheels) {
    SCOPED_TRACE(w.wheel);
    const std::string joint = std::string("j_") + w.wheel;
    EXPECT_NE(urdf.find("<joint name=\"" + joint + "\" type=\"continuous\""), std::string::npos);
    EXPECT_EQ(c.result.drive_pairs[w.axle][w.side], w.wheel);
    const std::string names = std::string(w.side) + "_wheel_names";
    EXPECT_TRUE(listed(drive[names], joint)) << util::read_text_file(controllers);
    EXPECT_TRUE(listed(drive_file[names], joint)) << util::read_text_file(drive_path);
    EXPECT_EQ(command[joint], "velocity");
  }
  EXPECT_EQ(drive["left_wheel_names"].size() + drive["right_wheel_names"].size(), 4u);
  EXPECT_EQ(command.size(), 4u);
  // The bring-up starts the drive controller it declares.
  const std::string launch = util::read_text_file(pkg / "launch" / "gazebo.launch.py");
  EXPECT_NE(launch.find("arguments=['diff_drive_controller']"), std::string::npos) << launch;
  EXPECT_NE(launch.find("arguments=['joint_state_broadcaster']"), std::string::npos) << launch;
}

TEST(WheeledBase, ComesToRestOnTheFloorInMujoco) {
  ASSERT_TRUE(exporters::mjcf_available());
  test_support::quiet_mujoco();
  const Converted& c = rover();
  const fs::path scene = c.out / "rover.scene.xml";
  ASSERT_TRUE(fs::exists(scene));
  char error[1000] = "";
  mjModel* m = mj_loadXML(scene.c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  mjData* d = mj_makeData(m);
  int free = -1;
  for (int j = 0; j < m->njnt && free < 0; ++j) {
    if (m->jnt_type[j] == mjJNT_FREE) free = j;
  }
  ASSERT_GE(free, 0) << "a wheeled base is free";
  const int steps = static_cast<int>(std::lround(2.0 / m->opt.timestep));
  for (int i = 0; i < steps; ++i) mj_step(m, d);
  const int v = m->jnt_dofadr[free];
  const double speed = std::sqrt(d->qvel[v] * d->qvel[v] + d->qvel[v + 1] * d->qvel[v + 1] + d->qvel[v + 2] * d->qvel[v + 2]);
  const int q = m->jnt_qposadr[free];
  const double height = d->qpos[q + 2];
  mj_deleteData(d);
  mj_deleteModel(m);
  EXPECT_LT(speed, 1e-3) << "base speed after 2 s, m/s";
  // On its wheels, not sunk through the floor nor thrown off it.
  EXPECT_GT(height, -0.05);
  EXPECT_LT(height, 0.3);
}

// The package's Gazebo launch spawns the base where the MuJoCo scene
// stands it: the URDF puts a free root's frame at the model origin, so a
// spawn at the origin would sink the wheels into the ground by the root
// frame's height.
TEST(WheeledBase, GazeboSpawnsItOnTheFloor) {
  ASSERT_TRUE(exporters::mjcf_available());
  test_support::quiet_mujoco();
  const Converted& c = rover();
  ASSERT_TRUE(c.result.ros2_package_path);
  const std::string launch = util::read_text_file(*c.result.ros2_package_path / "launch" / "gazebo.launch.py");
  const std::string flag = "'-z', '";
  const auto at = launch.find(flag);
  ASSERT_NE(at, std::string::npos) << launch;
  const double spawn_z = std::stod(launch.substr(at + flag.size()));
  char error[1000] = "";
  mjModel* m = mj_loadXML((c.out / "rover.scene.xml").c_str(), nullptr, error, sizeof error);
  ASSERT_NE(m, nullptr) << error;
  // Body 0 is the world; the robot's root is the first body of the scene
  // that carries a joint.
  double stands_at = 0.0;
  for (int b = 1; b < m->nbody; ++b) {
    if (m->body_jntnum[b] > 0) {
      stands_at = m->body_pos[3 * b + 2];
      break;
    }
  }
  mj_deleteModel(m);
  EXPECT_GT(stands_at, 0.05);
  EXPECT_NEAR(spawn_z, stands_at, 1e-3) << launch;
}

// The front wheels marked passive in the review and applied: no file the
// apply wrote gives them an actuator or a command, each still reads their
// states, and the rear pair drives the base alone in the package's
// controllers and the drive file alike.
TEST(WheeledBase, WheelsAPersonMarkedPassiveAreCommandedNowhere) {
  ASSERT_TRUE(exporters::mjcf_available());
  test_support::quiet_mujoco();
  test_support::TempDir tmp;
  const fs::path glb = tmp.path() / "rover.glb";
  default_stages().write_parts_as_scene(test_support::rover_parts(), glb);
  PipelineOptions options = rover_options();
  options.write_review = true;
  const fs::path out = tmp.path() / "out";
  convert(glb, out, options);
  const fs::path review_path = out / "rover.review.json";
  review::ReviewDocument doc = review::load(review_path);
  for (review::JointReview& row : doc.joints) {
    if (row.child == "front_left" || row.child == "front_right") row.actuated = false;
  }
  review::save(doc, review_path);
  const ApplyResult applied = apply_review(review_path, {.log = false});
  ASSERT_TRUE(applied.result.ros2_package_path);
  const fs::path pkg = *applied.result.ros2_package_path;
  const std::vector<std::string> passive = {"j_front_left", "j_front_right"};
  const std::vector<std::string> driven = {"j_rear_left", "j_rear_right"};

  // MuJoCo loads motors for the rear wheels alone.
  const std::vector<std::string> scene = test_support::mujoco_scene_summary(out / "rover.scene.xml");
  std::vector<std::string> actuated;
  for (const std::string& line : scene) {
    if (line.starts_with("actuator ")) actuated.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(actuated, driven) << ::testing::PrintToString(scene);

  // Both drive files name the rear wheels, and no controller a front one.
  const fs::path controllers = pkg / "config" / "controllers.yaml";
  const YAML::Node yaml = test_support::load_yaml_file(controllers);
  const YAML::Node drive = yaml["diff_drive_controller"]["ros__parameters"];
  const YAML::Node drive_file =
      test_support::load_yaml_file(out / "rover_diff_drive.yaml")["diff_drive_controller"]["ros__parameters"];
  for (const YAML::Node& node : {drive, drive_file}) {
    std::vector<std::string> wheels = node["left_wheel_names"].as<std::vector<std::string>>();
    for (const auto& name : node["right_wheel_names"].as<std::vector<std::string>>()) wheels.push_back(name);
    std::sort(wheels.begin(), wheels.end());
    EXPECT_EQ(wheels, driven) << util::read_text_file(controllers);
  }
  const std::string controllers_text = util::read_text_file(controllers);
  for (const std::string& joint : passive) {
    EXPECT_EQ(controllers_text.find(joint), std::string::npos) << controllers_text;
  }
  ASSERT_EQ(applied.result.drive_pairs.size(), 1u);

  // The hardware stub and the package URDF's ros2_control block read the
  // front wheels' states and command none of them.
  const fs::path package_urdf = pkg / "urdf" / "rover.urdf";
  const std::string urdf_text = util::read_text_file(package_urdf);
  EXPECT_EQ(test_support::urdfdom_error(urdf_text), "");
  const xml::Element hardware = xml::parse(util::read_text_file(pkg / "config" / "ros2_control_hardware.xacro"));
  const xml::Element package_robot = xml::parse(urdf_text);
  for (const xml::Element* block : {hardware.children.at(0).find("ros2_control"), package_robot.find("ros2_control")}) {
    ASSERT_NE(block, nullptr);
    std::map<std::string, std::pair<int, int>> interfaces;  // joint -> commands, states
    for (const auto& joint : block->children) {
      if (joint.tag != "joint") continue;
      auto& [commands, states] = interfaces[*joint.get("name")];
      for (const auto& e : joint.children) {
        commands += e.tag == "command_interface";
        states += e.tag == "state_interface";
      }
    }
    for (const std::string& joint : passive) {
      EXPECT_EQ(interfaces[joint].first, 0) << joint;
      EXPECT_GE(interfaces[joint].second, 2) << joint;
    }
    for (const std::string& joint : driven) EXPECT_GE(interfaces[joint].first, 1) << joint;
  }
}

// The rover converted with its review, `passive` marked passive in the
// review and applied.
ApplyResult applied_with_passive(const test_support::TempDir& tmp, const std::set<std::string>& passive) {
  const fs::path glb = tmp.path() / "rover.glb";
  default_stages().write_parts_as_scene(test_support::rover_parts(), glb);
  PipelineOptions options = rover_options();
  options.write_review = true;
  convert(glb, tmp.path() / "out", options);
  const fs::path review_path = tmp.path() / "out" / "rover.review.json";
  review::ReviewDocument doc = review::load(review_path);
  for (review::JointReview& row : doc.joints) {
    if (passive.contains(row.child)) row.actuated = false;
  }
  review::save(doc, review_path);
  return apply_review(review_path, {.log = false});
}

// One wheel of a pair marked passive takes its mate out of the base's
// differential drive in the package's controllers as in the drive file:
// the pairs left whole drive the base in both, and with none left neither
// holds a diff drive and the result says why.
TEST(WheeledBase, AWheelMarkedPassiveTakesItsPairOutOfEveryDiffDrive) {
  const struct {
    const char* what;
    std::set<std::string> passive;
    std::vector<std::string> drive;  // the diff drive's wheels, sorted; none without one
    std::vector<std::string> velocity_group;
    std::string line;
  } cases[] = {
      {"a front wheel", {"front_left"}, {"j_rear_left", "j_rear_right"}, {"j_front_right"},
       "[INFO] diff-drive configuration: 1 wheel pair(s) left out, a wheel of each marked passive in the review "
       "(front_left and front_right)"},
      {"a wheel of each pair", {"front_left", "rear_right"}, {}, {"j_front_right", "j_rear_left"},
       "[INFO] no diff-drive configuration written: a wheel of every pair detected is marked passive in the review "
       "(front_left and front_right, rear_left and rear_right), and a pair with one driven wheel is no differential "
       "drive"},
  };
  const auto wheels_of = [](const YAML::Node& parameters) {
    std::vector<std::string> wheels = parameters["left_wheel_names"].as<std::vector<std::string>>();
    for (const auto& name : parameters["right_wheel_names"].as<std::vector<std::string>>()) wheels.push_back(name);
    std::sort(wheels.begin(), wheels.end());
    return wheels;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp;
    const ApplyResult applied = applied_with_passive(tmp, c.passive);
    ASSERT_TRUE(applied.result.ros2_package_path);
    const fs::path controllers = *applied.result.ros2_package_path / "config" / "controllers.yaml";
    const YAML::Node yaml = test_support::load_yaml_file(controllers);
    const fs::path drive_file = tmp.path() / "out" / "rover_diff_drive.yaml";
    const auto& lines = applied.result.validation_warnings;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_EQ(yaml["wheel_velocity_controller"]["ros__parameters"]["joints"].as<std::vector<std::string>>(),
              c.velocity_group)
        << util::read_text_file(controllers);
    if (c.drive.empty()) {
      EXPECT_FALSE(yaml["diff_drive_controller"]) << util::read_text_file(controllers);
      EXPECT_FALSE(yaml["controller_manager"]["ros__parameters"]["diff_drive_controller"]);
      EXPECT_FALSE(fs::exists(drive_file));
      EXPECT_TRUE(applied.result.drive_pairs.empty());
      continue;
    }
    EXPECT_EQ(wheels_of(yaml["diff_drive_controller"]["ros__parameters"]), c.drive) << util::read_text_file(controllers);
    ASSERT_TRUE(fs::exists(drive_file));
    EXPECT_EQ(wheels_of(test_support::load_yaml_file(drive_file)["diff_drive_controller"]["ros__parameters"]), c.drive);
    EXPECT_EQ(applied.result.drive_pairs.size(), c.drive.size() / 2);
  }
}

}  // namespace
}  // namespace vantorel::pipeline
