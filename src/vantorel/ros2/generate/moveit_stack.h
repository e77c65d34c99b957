#pragma once
// The minimal motion-planning package <robot>_moveit_config: a manifest, a
// build file installing config/, and three planner files (kinematics
// solver, OMPL pipeline, joint limits). No launch file, SRDF or controller
// configuration: the workspace generator writes the full, launchable package
// through the MoveIt exporter instead, into the same folder. The kinematics
// and OMPL texts are the exporter's own, so the two packages cannot drift
// apart there; the joint limits are the control package's text.

#include <filesystem>
#include <optional>
#include <vector>

#include "vantorel/export/moveit/groups.h"
#include "vantorel/export/moveit/limits.h"
#include "vantorel/models.h"
#include "vantorel/ros2/schema/stack_plan.h"

namespace vantorel::ros2::generate {

using exporters::kinematics_yaml;
using exporters::ompl_planning_yaml;

// Writes package.xml, CMakeLists.txt and config/{kinematics,ompl_planning,
// joint_limits}.yaml, replacing earlier versions, and returns the package
// root; writes nothing and returns nullopt without manipulation in the plan
// or without planning groups. A failing text generator leaves the files
// written before it in place.
std::optional<std::filesystem::path> generate_moveit_stack_config(
    const schema::StackPlan& plan, const std::filesystem::path& src_root,
    const std::vector<exporters::PlanningGroup>& planning_groups,
    const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::ros2::generate
