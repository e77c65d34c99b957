/*
 * Turns a validated mission, the model's joints and the measured geometry into a stack plan.
 * Controllers come first, then navigation, manipulation and perception, each from its own inputs;
 * the launch order is derived last from the fields already set. Geometry that is missing for a
 * drive controller leaves a note in the plan and does not stop it, whereas a MoveIt request the
 * joints cannot meet is refused. The finished plan is validated before it is returned.
 */
#include "vantorel/ros2/planner.h"

#include "vantorel/assemble/frames.h"
#include "vantorel/export/ros2/controllers.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2 {
namespace {

using models::JointKind;
using models::JointPrediction;
using Joints = std::vector<JointPrediction>;

// Joints of other kinds, such as fixed ones, are left out of the planning group.
bool is_movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

// Takes child link names and keeps their order. The names come from assemble::joint_name, as in
// the planning group, so controllers and MoveIt refer to a joint in the same way.
Json joint_names(const std::vector<std::string>& links) {
  Json names = Json::array();
  for (const std::string& link : links) names.push_back(assemble::joint_name(link));
  return names;
}

Json diff_drive_controller(const schema::DiffDriveWheels& wheels) {
  return Json{{"name", "diff_drive_controller"},
              {"type", "diff_drive_controller/DiffDriveController"},
              {"left_wheel_names", joint_names(wheels.left_children)},
              {"right_wheel_names", joint_names(wheels.right_children)},
              {"wheel_separation", wheels.separation},
              {"wheel_radius", wheels.radius}};
}

// The steering controller of a car whose axles steer as the package's
// controllers steer them (exporters::steered_axles): the steering joints
// the axles' record names, each axle with its own track.
std::optional<Json> ackermann_controller(const schema::AckermannAxles& axles, const Joints& joints) {
  const auto steered = exporters::steered_axles(axles, joints);
  // An empty result makes the caller write the Ackermann note in place of a controller.
  if (!steered) return std::nullopt;
  return Json{{"name", "ackermann_steering_controller"},
              {"type", "ackermann_steering_controller/AckermannSteeringController"},
              {"front_wheels_names", joint_names({steered->left_steer, steered->right_steer})},
              {"rear_wheels_names", joint_names({axles.rear_left, axles.rear_right})},
              {"wheelbase", axles.wheelbase},
              {"front_wheel_track", steered->front_track},
              {"rear_wheel_track", steered->rear_track},
              {"front_wheels_radius", axles.wheel_radius},
              {"rear_wheels_radius", axles.wheel_radius}};
}

// The path tracker a drive gets when the mission names none.
constexpr std::pair<std::string_view, std::string_view> kDefaultPathTracking[] = {{"ackermann", "stanley"}};

Json resolve_navigation(const schema::MissionSpec& mission, const PlanGeometry& geometry) {
  const bool car_like = mission.robot.drive == "ackermann";
  std::optional<std::string> controller = mission.stacks.controller.path_tracking;
  // Fills in a tracker only when the mission names none; a drive missing from the table stays
  // without one until the "dwb" fallback below.
  for (const auto& [drive, tracker] : kDefaultPathTracking) {
    if (!controller && mission.robot.drive == drive) controller = std::string(tracker);
  }
  // DWB cannot follow a car-like path; the car-like tracker takes its place.
  if (car_like && (!controller || controller == "dwb")) controller = "stanley";
  Json navigation = {{"planner", car_like ? "smac_hybrid" : "navfn"},
                     {"controller", controller.value_or("dwb")},
                     {"behavior_tree", *mission.task.kind}};
  // Each measurement is optional, and an unknown one leaves its key out. The inflation radius is
  // twice the footprint radius, rounded to four decimals: 0.23456 gives 0.4691.
  if (geometry.footprint_radius) {
    navigation["footprint_radius"] = *geometry.footprint_radius;
    navigation["inflation_radius"] = util::py_round(*geometry.footprint_radius * 2.0, 4);
  }
  if (geometry.max_vel) navigation["max_vel_x"] = *geometry.max_vel;
  return navigation;
}

std::optional<Json> resolve_manipulation(const schema::MissionSpec& mission, const Joints& joints) {
  std::optional<std::string> requested = mission.stacks.manipulation;
  // An explicit choice wins, even "none" for an arm. The robot is classified only when the mission
  // is silent.
  if (!requested) {
    std::optional<std::string> hint = mission.robot.cls;
    // "unknown" carries no information, so the classifier gets no hint and decides from the
    // joints.
    if (hint == "unknown") hint.reset();
    const std::string cls = ::vantorel::schema::classify_from_parts_and_joints(nullptr, &joints, hint).first;
    requested = cls == "arm" ? "moveit2" : "none";
  }
  if (requested != "moveit2") return std::nullopt;
  schema::require(!joints.empty(), "stacks.manipulation=moveit2 requires at least one joint in the model");
  Json names = Json::array();
  for (const JointPrediction& joint : joints) {
    if (is_movable(joint.kind)) names.push_back(assemble::joint_name(joint.child));
  }
  // Separate from the check above: a model whose joints are all fixed passes that one but would
  // give an empty planning group.
  schema::require(!names.empty(), "stacks.manipulation=moveit2 requires at least one movable joint");
  return Json{{"planning_groups", Json::array({Json{{"name", "all_joints"}, {"joints", std::move(names)}}})}};
}

// Reads the plan's localization, navigation and manipulation, so it must run after they are set. A
// plan with slam_toolbox and navigation but no manipulation gives description, gazebo, control,
// slam, nav2.
std::vector<std::string> launch_order(const schema::StackPlan& plan) {
  std::vector<std::string> order = {"description", "gazebo", "control"};
  if (plan.localization == "slam_toolbox" || plan.localization == "rtabmap") {
    order.emplace_back("slam");
  } else if (plan.localization) {
    order.emplace_back("localization");
  }
  if (plan.navigation) order.emplace_back("nav2");
  if (plan.manipulation) order.emplace_back("moveit");
  return order;
}

}  // namespace

schema::StackPlan plan_from_mission(const schema::MissionSpec& mission, const std::string& robot_name,
                                    const std::vector<models::JointPrediction>& joints, const PlanGeometry& geometry) {
  // Has to come first: the optionals dereferenced below and in the helpers rely on it.
  mission.validate();
  // Validated: the target and the task kind are present.
  schema::StackPlan plan{.robot_name = robot_name, .distro = *mission.targets.distro, .sim = *mission.targets.sim};
  plan.localization = mission.stacks.localization;

  // A drive other than these two gets neither a controller nor a note.
  if (mission.robot.drive == "diff_drive") {
    if (geometry.diff_drive_wheels) {
      plan.controllers.push_back(diff_drive_controller(*geometry.diff_drive_wheels));
    } else {
      plan.notes.emplace_back(DIFF_DRIVE_NOTE);
    }
  } else if (mission.robot.drive == "ackermann") {
    // Stays empty both when no axles were measured and when the axles do not yield a steering
    // controller; either way the plan gets the note.
    std::optional<Json> entry;
    if (geometry.ackermann_axles) entry = ackermann_controller(*geometry.ackermann_axles, joints);
    if (entry) {
      plan.controllers.push_back(std::move(*entry));
    } else {
      plan.notes.emplace_back(ACKERMANN_NOTE);
    }
  }

  if (mission.stacks.navigation == "nav2") {
    Json navigation = resolve_navigation(mission, geometry);
    // Only an ackermann drive gets this planner, so other plans carry no wheelbase or track.
    if (navigation["planner"] == "smac_hybrid") {
      // The wheelbase given directly in the geometry takes precedence over the one from the axles.
      // With neither, the key is left out.
      std::optional<double> wheelbase = geometry.wheelbase;
      if (!wheelbase && geometry.ackermann_axles) wheelbase = geometry.ackermann_axles->wheelbase;
      if (wheelbase) navigation["wheelbase"] = *wheelbase;
      if (geometry.ackermann_axles) navigation["track"] = geometry.ackermann_axles->track;
    }
    plan.navigation = std::move(navigation);
  }

  plan.manipulation = resolve_manipulation(mission, joints);
  for (const schema::SensorSpec& sensor : mission.sensors) {
    // A sensor without a mount keeps the key with a null value.
    plan.perception.push_back(Json{{"sensor", *sensor.type},
                                   {"mount", sensor.mount ? Json(*sensor.mount) : Json(nullptr)},
                                   {"rate_hz", sensor.rate_hz}});
  }
  plan.launch_order = launch_order(plan);
  plan.validate();
  return plan;
}

}  // namespace vantorel::ros2
