#pragma once
// The stack planner: a validated mission and a few structures of the robot
// model in, a validated stack plan out. A fixed compatibility matrix, not a
// search: a car-like (Ackermann) base gets the "smac_hybrid" planner and a
// path tracker instead of DWB, every other base "navfn"; motion planning is
// added when the mission asks for it or, left open, when the robot
// classifies as an arm. Drive controllers are built only from detected wheel
// geometry and joint names are never guessed: without the geometry the
// controller list stays empty and the plan carries a note that says so.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/wheels.h"

namespace vantorel::ros2 {

// What the model stage measured of the robot. Each value is tested for
// presence, not truth: 0.0 is present and written.
struct PlanGeometry {
  std::optional<double> footprint_radius = std::nullopt;  // m
  std::optional<double> max_vel = std::nullopt;           // top forward speed, m/s
  std::optional<double> wheelbase = std::nullopt;         // front-to-rear axles of a car-like base, m
  std::optional<schema::DiffDriveWheels> diff_drive_wheels = std::nullopt;
  std::optional<schema::AckermannAxles> ackermann_axles = std::nullopt;
};

// The note a plan carries when its drive controller cannot be resolved.
inline constexpr const char* DIFF_DRIVE_NOTE =
    "robot.drive=diff_drive but no wheel geometry was available to resolve a diff_drive_controller -- "
    "controllers.yaml will fall back to a generic joint_trajectory_controller, which will NOT drive this robot "
    "correctly.";
inline constexpr const char* ACKERMANN_NOTE =
    "robot.drive=ackermann but no steering-joint geometry was available to resolve an ackermann_steering_controller "
    "-- controllers.yaml will fall back to a generic joint_trajectory_controller, which will NOT steer this robot "
    "correctly.";

// The plan of `mission` for the robot `robot_name` with the model's `joints`
// (read: parent, child and kind, in this order). Joint names in the plan are
// "j_" + the joint's child link. Validates the mission first and the plan
// last; throws SchemaValidationError for either, and when motion planning is
// requested or decided without a movable joint. A car steers as its
// package's controllers steer it (exporters::steered_axles): through the
// steering joints its axles' record names, each axle with its own track.
schema::StackPlan plan_from_mission(const schema::MissionSpec& mission, const std::string& robot_name,
                                    const std::vector<models::JointPrediction>& joints = {},
                                    const PlanGeometry& geometry = {});

}  // namespace vantorel::ros2

// The module at large (its place in the map, its rules and what it leans on):
//
// The ROS 2 workflow (`vantorel::ros2`): the stack planner `plan_from_mission` (`planner`, the
// robot classification of `schema` deciding open motion planning), the one reader of a `--plan`
// file (`plan_file`); may use every module up to `pipeline`.
//
// Its place in the module order: the ROS 2 workflow: the stack planner and the plan-file reader.
