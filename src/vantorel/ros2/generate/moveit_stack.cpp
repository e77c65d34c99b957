#include "vantorel/ros2/generate/moveit_stack.h"

#include "vantorel/export/moveit/moveit.h"
#include "vantorel/ros2/generate/control.h"
#include "vantorel/ros2/generate/texts.h"
#include "vantorel/ros2/schema/rules.h"

namespace vantorel::ros2::generate {

std::optional<std::filesystem::path> generate_moveit_stack_config(
    const schema::StackPlan& plan, const std::filesystem::path& src_root,
    const std::vector<exporters::PlanningGroup>& planning_groups,
    const std::vector<models::JointPrediction>& joints) {
  if (!plan.manipulation || schema::is_empty_value(*plan.manipulation) || planning_groups.empty()) return std::nullopt;
  // The exporter's package name, so both write one folder for one robot.
  const std::string pkg = exporters::moveit_package_name(plan.robot_name);
  const std::filesystem::path root = inside(src_root, pkg);
  std::filesystem::create_directories(root / "config");
  write_file(root / "package.xml",
             package_manifest(pkg, "MoveIt 2 planning configuration for " + plan.robot_name + " (vantorel ros2 workflow).",
                              {"moveit_ros_move_group", "moveit_kinematics", "moveit_planners_ompl"}));
  write_file(root / "CMakeLists.txt", package_cmakelists(pkg, "config"));
  write_file(root / "config" / "kinematics.yaml", kinematics_yaml(planning_groups));
  write_file(root / "config" / "ompl_planning.yaml", ompl_planning_yaml(planning_groups));
  write_file(root / "config" / "joint_limits.yaml", joint_limits_yaml(joints));
  return root;
}

}  // namespace vantorel::ros2::generate
