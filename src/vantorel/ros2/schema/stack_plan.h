#pragma once
// The stack plan: the resolved, buildable recipe of one robot's ROS 2
// workspace (target, packages, ros2_control controllers, localization,
// navigation, manipulation, perception, launch order). The planner builds
// one from a mission and validates it; a hand-written plan is read and
// validated by validate_stack_plan. The workspace generator, the release
// gate, the portability report and the hand-off read it.
//
// The nested values are plain JSON objects whose keys the planner fixes:
// - navigation: "planner" ("navfn" or "smac_hybrid"), "controller" (a path
//   tracker), "behavior_tree" (the task kind), and when known
//   "footprint_radius", "inflation_radius", "max_vel_x", "wheelbase",
//   "track" (metres, metres per second);
// - manipulation: {"planning_groups": [{"name": .., "joints": [..]}]};
// - perception entries: "sensor", "mount", "rate_hz";
// - controllers entries: "name", "type", then the controller's parameters;
// - launch_order entries: "description", "gazebo", "control", "slam",
//   "localization", "nav2", "moveit".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::schema {

struct StackPlan {
  std::string robot_name;         // required; names the workspace and its packages
  std::string distro = "humble";  // DISTROS
  std::string sim = "gz";         // SIMS
  // Empty: the single package "<robot_name>_description".
  std::vector<std::string> packages = {};
  std::vector<Json> controllers = {};
  std::optional<std::string> localization = std::nullopt;  // LOCALIZATION_STACKS; absent: none
  std::optional<Json> navigation = std::nullopt;           // absent: no navigation stack
  std::optional<Json> manipulation = std::nullopt;         // absent: no motion planning
  std::vector<Json> perception = {};                       // one entry per declared sensor
  std::vector<std::string> launch_order = {};
  std::vector<std::string> notes = {};  // remarks for people

  // Throws SchemaValidationError at the first broken rule: a blank robot
  // name, a target or localization outside its enumeration, navigation
  // without planner and controller, "smac_hybrid" without localization,
  // manipulation without a planning group. Names that become directories,
  // namespaces and code (robot name, packages, controller names, perception
  // mounts) must be identifiers. Whether the target is supported is the
  // registry's question.
  void validate() const;
  bool operator==(const StackPlan&) const = default;
};

// The JSON object with all eleven keys in field order, absent values null.
void to_json(Json& j, const StackPlan& plan);
// Reads an object whose keys are field names only, "robot_name" required;
// values are taken as they stand once their shape fits the field. Throws
// ContractReadError naming the key or field otherwise.
void from_json(const Json& j, StackPlan& plan);

// from_json, then validate(); returns the validated plan.
StackPlan validate_stack_plan(const Json& payload);

}  // namespace vantorel::ros2::schema

// The module at large (its place in the map, its rules and what it leans on):
//
// The ROS 2 workflow's contracts (`vantorel::ros2::schema`), plain records with no ROS, simulator,
// network or file access: the enumerations (`enumerations`), the refusal `SchemaValidationError`
// (422), the plain `ContractReadError` of a document that cannot be read, the rule operations,
// Python literal forms and the identifier rules for names that become paths or code (`rules`), the
// typed reads the readers share (`reading`); the mission spec, read leniently and validated rule
// by rule, and `sensor_gz_topic` (`mission`, rules in `mission_validate`), the stack plan
// (`stack_plan`), the gate verdict (`verdict`), the task behaviour table (`task_behaviors`), the
// simulation target registry, the one copy of the simulator package and ros2_control plugin names
// (`sim_targets`), the portability report over it (`portability`), the wheel layouts a description
// yields, `DiffDriveWheels` and `AckermannAxles` (`wheels`); may use `util`, `errors`.
//
// Its place in the module order: the ROS 2 workflow's contracts, wheel records and target
// registry; only `util`, `errors`.
