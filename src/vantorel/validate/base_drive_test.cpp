#include "vantorel/validate/base_drive.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/validate/base_drive_engine.h"
#include "vantorel/validate/fixtures_test.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/physics_worker.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::validate {
namespace {

using namespace fixtures;
using test_support::TempDir;

std::string wheel_link(const std::string& name) {
  return link(name, "<inertial><mass value=\"0.5\"/><inertia ixx=\"0.0013\" iyy=\"0.0025\" izz=\"0.0013\" ixy=\"0\" "
                    "ixz=\"0\" iyz=\"0\"/></inertial><collision><origin rpy=\"1.5707963 0 0\"/><geometry><cylinder "
                    "radius=\"0.1\" length=\"0.04\"/></geometry></collision>");
}

// A skid-steer base, x forward and y left: a 5 kg chassis on four wheels of
// radius 0.1, each turning about the axis given (the left wheels first).
std::string skid_steer(const std::vector<std::string>& axes = {"0 1 0", "0 1 0", "0 1 0", "0 1 0"},
                       bool welded = false) {
  const std::vector<std::pair<std::string, std::string>> wheels = {
      {"front_left", "0.2 0.22 0.1"}, {"rear_left", "-0.2 0.22 0.1"},
      {"front_right", "0.2 -0.22 0.1"}, {"rear_right", "-0.2 -0.22 0.1"}};
  std::string body = link("chassis", "<inertial><origin xyz=\"0 0 0.15\"/><mass value=\"5\"/><inertia ixx=\"0.05\" "
                                     "iyy=\"0.08\" izz=\"0.1\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>" +
                                         box("0.6 0.36 0.1", "0 0 0.15"));
  for (std::size_t i = 0; i < wheels.size(); ++i) {
    body += wheel_link(wheels[i].first) +
            joint("j_" + wheels[i].first, "continuous", "chassis", wheels[i].first, wheels[i].second,
                  "<axis xyz=\"" + axes[i] + "\"/>");
  }
  if (welded) body += link("world", "") + joint("weld", "fixed", "world", "chassis");
  return robot(body);
}

const BaseDriveCommand kCommand{.left = {"j_front_left", "j_rear_left"},
                                .right = {"j_front_right", "j_rear_right"},
                                .wheel_radius = 0.1,
                                .source = "skid_diff_drive.yaml"};

// MuJoCo in this process: its warnings kept, a fatal error a test failure.
class BaseDrive : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    install_mujoco_hooks([](const std::string& message) {
      std::fprintf(stderr, "%s\n", message.c_str());
      std::abort();
    });
  }

  BaseDriveReport drive(const std::string& urdf, const BaseDriveCommand& command = kCommand) {
    const auto path = tmp_.write("skid.urdf", urdf);
    MujocoModel model(free_base_on_floor(path));
    return base_drive_on_mujoco(model, command, BaseDriveSettings{});
  }

  TempDir tmp_;
};

// Driven by its configuration the base rolls forward and turns left; a
// wheel whose axis points the other way fights the others, and sides
// swapped in the configuration turn it right: each fails with its figures.
TEST_F(BaseDrive, ForwardAndLeftOrTheFiguresSayWhy) {
  const BaseDriveReport good = drive(skid_steer());
  EXPECT_TRUE(good.ok()) << testing::PrintToString(good.problems());
  EXPECT_NEAR(good.rolled_m, 0.3 * (3.0 - 0.15), 1e-9);
  EXPECT_GE(good.forward_m, 0.5 * good.rolled_m);
  EXPECT_LE(good.forward_m, 1.05 * good.rolled_m);
  EXPECT_LT(std::abs(good.forward_yaw_deg), 5.0);
  EXPECT_GT(good.turn_yaw_deg, 5.0);

  const BaseDriveReport flipped = drive(skid_steer({"0 1 0", "0 1 0", "0 1 0", "0 -1 0"}));
  EXPECT_FALSE(flipped.ok());
  ASSERT_FALSE(flipped.problems().empty());
  EXPECT_NE(flipped.problems().front().find("driven forward, the base moved"), std::string::npos)
      << flipped.problems().front();

  BaseDriveCommand swapped = kCommand;
  std::swap(swapped.left, swapped.right);
  const BaseDriveReport mirrored = drive(skid_steer(), swapped);
  EXPECT_LT(mirrored.turn_yaw_deg, -5.0);
  EXPECT_FALSE(mirrored.ok());
  EXPECT_NE(mirrored.problems().back().find("turned left, the base yawed -"), std::string::npos)
      << mirrored.problems().back();

  BaseDriveCommand unknown = kCommand;
  unknown.right.push_back("j_spare");
  EXPECT_EQ(drive(skid_steer(), unknown).error,
            "the drive configuration names joint 'j_spare', which the URDF does not turn");
}

// The model set free: a world, a floating joint onto the root and a floor
// whose top is z = 0; a base welded to the world is not driven.
TEST_F(BaseDrive, TheBaseIsSetFreeOnAFloor) {
  const ModelFiles files = free_base_on_floor(tmp_.write("skid.urdf", skid_steer()));
  const xml::Element robot = xml::parse(files.main_text);
  std::map<std::string, std::string> parent_of;
  for (const auto& e : robot.children) {
    if (e.tag == "joint") parent_of[*e.find("child")->get("link")] = *e.find("parent")->get("link");
  }
  EXPECT_EQ(parent_of.at("chassis"), "world");
  EXPECT_EQ(parent_of.at(std::string(kDriveFloorLink)), "world");
  EXPECT_THROW(free_base_on_floor(tmp_.write("welded.urdf", skid_steer({"0 1 0", "0 1 0", "0 1 0", "0 1 0"}, true))),
               ModelInputError);
}

// Through the worker, as a conversion's check runs it.
TEST_F(BaseDrive, CheckedInTheWorker) {
  if (!physics_worker_present()) GTEST_SKIP() << "no physics worker in this build";
  const auto path = tmp_.write("skid.urdf", skid_steer());
  const BaseDriveReport report = check_base_drive(path, kCommand);
  EXPECT_TRUE(report.ok()) << testing::PrintToString(report.problems()) << report.error;
  EXPECT_EQ(report.config, "skid_diff_drive.yaml");
  const BaseDriveReport welded =
      check_base_drive(tmp_.write("welded.urdf", skid_steer({"0 1 0", "0 1 0", "0 1 0", "0 1 0"}, true)), kCommand);
  EXPECT_FALSE(welded.available);
  EXPECT_EQ(welded.reason, "the base is welded to the world");
  EXPECT_TRUE(welded.ok());
  // The report reads back as it was written.
  EXPECT_EQ(to_json(report).get<BaseDriveReport>(), report);
}

// A configuration is read as a controller reads it: a differential drive's
// sides, or a steered car's rear wheels driven and its front ones steered.
TEST_F(BaseDrive, ConfigurationsAsTheControllersReadThem) {
  const auto diff = read_drive_command(tmp_.write("rover_diff_drive.yaml", R"(controller_manager:
  ros__parameters:
    update_rate: 50
diff_drive_controller:
  ros__parameters:
    left_wheel_names: ["j_a", "j_b"]
    right_wheel_names: ["j_c", "j_d"]
    wheel_separation: 0.4400
    wheel_radius: 0.1000
)"));
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->left, (std::vector<std::string>{"j_a", "j_b"}));
  EXPECT_EQ(diff->right, (std::vector<std::string>{"j_c", "j_d"}));
  EXPECT_TRUE(diff->steer.empty());
  EXPECT_EQ(diff->wheel_radius, 0.1);
  const auto car = read_drive_command(tmp_.write("controllers.yaml", R"(ackermann_steering_controller:
  ros__parameters:
    front_wheels_names:
      - j_kl
      - j_kr
    rear_wheels_names:
      - j_rl
      - j_rr
    rear_wheels_radius: 0.05
)"));
  ASSERT_TRUE(car);
  EXPECT_EQ(car->left, std::vector<std::string>{"j_rl"});
  EXPECT_EQ(car->right, std::vector<std::string>{"j_rr"});
  EXPECT_EQ(car->steer, (std::vector<std::string>{"j_kl", "j_kr"}));
  EXPECT_EQ(car->wheel_radius, 0.05);
  EXPECT_FALSE(read_drive_command(tmp_.write("arm.yaml", "arm_controller:\n  ros__parameters:\n    joints: [a]\n")));
  EXPECT_FALSE(read_drive_command(tmp_.write("bad.yaml", "diff_drive_controller: [\n")));
  EXPECT_FALSE(read_drive_command(tmp_.path() / "missing.yaml"));
}

}  // namespace
}  // namespace vantorel::validate
