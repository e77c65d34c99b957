#include "vantorel/ros2/generate/moveit_stack.h"

#include <gtest/gtest.h>

#include "test_support/ament_check.h"
#include "test_support/joint_tables.h"
#include "test_support/test_support.h"
#include "test_support/yaml_check.h"
#include "vantorel/export/moveit/moveit.h"
#include "vantorel/ros2/generate/control.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::generate {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

JointPrediction joint(std::string child, JointKind kind, std::pair<double, double> limits) {
  JointPrediction j = test_support::make_joint("base", std::move(child), kind);
  j.limits = limits;
  return j;
}

schema::StackPlan arm_plan(std::optional<Json> manipulation) {
  schema::StackPlan plan;
  plan.robot_name = "arm";
  plan.manipulation = std::move(manipulation);
  return plan;
}

const std::vector<exporters::PlanningGroup> kGroups = {{"arm", {"j_l1", "j_l2"}, "l2"}, {"all_joints", {"j_l1", "j_l2"}}};
const std::vector<JointPrediction> kJoints = {joint("l1", JointKind::REVOLUTE, std::pair{-1.5708, 1.5708}),
                                              joint("l2", JointKind::PRISMATIC, std::pair{0.0, 0.2})};
const Json kManipulation = {{"planning_groups", {{{"name", "arm"}, {"joints", {"j_l1", "j_l2"}}}}}};

TEST(MoveItStack, NothingWithoutManipulationOrGroups) {
  test_support::TempDir tmp;
  EXPECT_EQ(generate_moveit_stack_config(arm_plan(std::nullopt), tmp.path(), kGroups, kJoints), std::nullopt);
  EXPECT_EQ(generate_moveit_stack_config(arm_plan(Json::object()), tmp.path(), kGroups, kJoints), std::nullopt);
  EXPECT_EQ(generate_moveit_stack_config(arm_plan(kManipulation), tmp.path(), {}, kJoints), std::nullopt);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(MoveItStack, FiveFilesAreTheSharedTextsAndThePackageBuilds) {
  test_support::TempDir tmp;
  const fs::path src = tmp.path() / "src";
  const auto root = generate_moveit_stack_config(arm_plan(kManipulation), src, kGroups, kJoints);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, src / "arm_moveit_config");
  // A second run replaces the five files and succeeds.
  ASSERT_EQ(generate_moveit_stack_config(arm_plan(kManipulation), src, kGroups, kJoints), root);

  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(*root))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), *root).generic_string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"CMakeLists.txt", "config/joint_limits.yaml", "config/kinematics.yaml",
                                             "config/ompl_planning.yaml", "package.xml"}));
  EXPECT_EQ(util::read_text_file(*root / "config" / "kinematics.yaml"), exporters::kinematics_yaml(kGroups));
  EXPECT_EQ(util::read_text_file(*root / "config" / "ompl_planning.yaml"), exporters::ompl_planning_yaml(kGroups));
  EXPECT_EQ(util::read_text_file(*root / "config" / "joint_limits.yaml"), joint_limits_yaml(kJoints));
  EXPECT_EQ(util::read_text_file(*root / "CMakeLists.txt"),
            "cmake_minimum_required(VERSION 3.8)\nproject(arm_moveit_config)\n\nfind_package(ament_cmake REQUIRED)\n\n"
            "install(\n  DIRECTORY config\n  DESTINATION share/${PROJECT_NAME}\n)\n\nament_package()\n");
  const std::string manifest = util::read_text_file(*root / "package.xml");
  EXPECT_NE(manifest.find("  <description>MoveIt 2 planning configuration for arm (vantorel ros2 workflow)."
                          "</description>\n"),
            std::string::npos);
  EXPECT_NE(manifest.find("  <exec_depend>moveit_ros_move_group</exec_depend>\n"
                          "  <exec_depend>moveit_kinematics</exec_depend>\n"
                          "  <exec_depend>moveit_planners_ompl</exec_depend>\n"),
            std::string::npos);
  for (const char* name : {"kinematics.yaml", "ompl_planning.yaml", "joint_limits.yaml"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(test_support::load_yaml_file(*root / "config" / name));
  }
  EXPECT_TRUE(test_support::load_yaml_file(*root / "config" / "kinematics.yaml")["arm"]["kinematics_solver_timeout"]);
  const test_support::AmentBuild build = test_support::ament_build(*root, tmp.path() / "work");
  if (build.skipped.empty()) {
    ASSERT_TRUE(build.ok) << build.output;
    EXPECT_EQ(test_support::ament_warnings(build), "");
    EXPECT_TRUE(fs::exists(build.prefix / "share" / "arm_moveit_config" / "config" / "ompl_planning.yaml"));
  }
}

TEST(MoveItStack, ANameThatWouldLeaveTheSourceFolderStaysInside) {
  test_support::TempDir tmp;
  schema::StackPlan plan = arm_plan(kManipulation);
  plan.robot_name = "../../escape";
  // The package is named by the package stem, which keeps it one folder inside src/.
  const auto root = generate_moveit_stack_config(plan, tmp.path() / "src", kGroups, kJoints);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, tmp.path() / "src" / exporters::moveit_package_name(plan.robot_name));
  EXPECT_EQ(root->parent_path(), tmp.path() / "src");
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "escape_moveit_config"));
}

}  // namespace
}  // namespace vantorel::ros2::generate
