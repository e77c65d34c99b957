// MoveIt packages of real robots: panda, kinova and ur5 (arms), booster_t1
// (a humanoid) and solo12 (a quadruped whose link names hold "_l" in
// "_LOWER_LEG") at rest pose with their true joints, through the finish with
// the MoveIt export asked for. Each package is read by the consumers of
// test_support/moveit_check.h against its URDF copy and against the
// exported URDF; ament_cmake builds panda's in the suite and every one in
//   build/src/vantorel_tests --gtest_also_run_disabled_tests
//     --gtest_filter='MoveItRealInput.DISABLED_EveryRobotBuiltByAment'
// which also prints each robot's groups and end effectors.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "test_support/ament_check.h"
#include "test_support/moveit_check.h"
#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/finish/finalize.h"
#include "vantorel/pipeline/real_input_fixtures_test.h"

namespace vantorel::pipeline {
namespace {

namespace fs = std::filesystem;

struct RealRobot {
  const char* label;
  const char* urdf;  // below the shared data folder
  const char* data;  // the folder its meshes resolve against, below the shared data folder
  std::vector<std::string> groups;
};

const RealRobot kRobots[] = {
    {"panda", "robots/panda_description/urdf/panda.urdf", "robots", {"all_joints", "arm", "gripper"}},
    {"kinova", "robots/kinova_description/robots/kinova.urdf", "robots", {}},
    {"ur5", "robots/ur_description/urdf/ur5_robot.urdf", "robots", {"all_joints", "arm"}},
    {"booster_t1", "corpus/booster_t1/T1_serial.urdf", "corpus", {}},
    {"solo12",
     "robots/solo_description/robots/solo12.urdf",
     "robots",
     {"all_joints", "leg", "leg_2", "leg_3", "leg_4"}},
};

std::string joined(const std::vector<std::string>& lines, const char* separator = "\n") {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
  return out;
}

// One robot through the finish with --moveit; its package through the
// consumers, and through ament when `build`.
void export_and_check(const fs::path& shared, const RealRobot& robot, bool build, const fs::path& work) {
  SCOPED_TRACE(robot.label);
  const fs::path urdf = shared / robot.urdf;
  if (!fs::exists(urdf)) {
    std::printf("   %s: missing %s\n", robot.label, urdf.c_str());
    return;
  }
  const auto scene = test_support::build_robot_scene(urdf, shared / robot.data);
  std::vector<models::AssemblyPart> parts;
  for (const auto& [name, m] : scene.links) parts.push_back(test_support::make_part(name, m));
  auto joints = test_support::true_joint_predictions(scene);
  PipelineOptions options = testing::quiet_options();
  options.export_moveit = true;
  options.validate_sim = false;
  const auto start = std::chrono::steady_clock::now();
  const auto result = finish::finalize(scene.robot_name, parts, joints, work / "out", options, std::nullopt, std::nullopt,
                               testing::hull_collision_services());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(result.moveit_config_path && result.ros2_package_path);
  const fs::path root = *result.moveit_config_path;
  EXPECT_EQ(root.parent_path(), result.ros2_package_path->parent_path());

  const auto facts = test_support::check_moveit_package(root, scene.robot_name);
  EXPECT_EQ(joined(facts.problems), "");
  // The copy and the exported URDF name the same robot, links and joints.
  EXPECT_EQ(joined(test_support::check_moveit_package(root, scene.robot_name, result.urdf_path).problems), "");
  if (!robot.groups.empty()) {
    EXPECT_EQ(facts.groups, robot.groups);
  }
  int movable = 0;
  for (const auto& j : result.joints) movable += exporters::is_movable(j.kind) ? 1 : 0;
  std::printf(
      "== %s: %zu links, %d movable joints, SRDF robot '%s', groups [%s], end effectors [%s], %zu disabled "
      "pairs; finish %.1f s\n",
      robot.label, scene.links.size(), movable, facts.srdf_robot.c_str(), joined(facts.groups, ", ").c_str(),
      joined(facts.end_effectors, ", ").c_str(), facts.disabled_pairs, seconds);
  if (!build) return;
  const auto built = test_support::ament_build(root, work / "ament");
  if (!built.skipped.empty()) {
    std::printf("   ament: skipped (%s)\n", built.skipped.c_str());
    return;
  }
  EXPECT_TRUE(built.ok) << built.failed_step << ":\n" << built.output;
  EXPECT_EQ(test_support::ament_warnings(built), "");
  EXPECT_TRUE(fs::is_regular_file(built.prefix / "share" / root.filename() / "config" / (scene.robot_name + ".srdf")));
}

TEST(MoveItRealInput, RestPoseRobotsThroughTheFinish) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  for (const RealRobot& robot : kRobots) {
    export_and_check(shared, robot, std::string(robot.label) == "panda", tmp.path() / robot.label);
  }
}

TEST(MoveItRealInput, DISABLED_EveryRobotBuiltByAment) {
  VANTOREL_REQUIRE_SHARED_DATA(shared);
  test_support::TempDir tmp;
  for (const RealRobot& robot : kRobots) export_and_check(shared, robot, true, tmp.path() / robot.label);
}

}  // namespace
}  // namespace vantorel::pipeline
