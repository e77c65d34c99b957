/*
 * Converts a stack plan to JSON and back, and checks it against the rules a buildable workspace
 * needs. Reading settles shape alone: unknown keys and wrongly typed values are refused, while
 * what the values mean waits for StackPlan::validate. validate_stack_plan runs the two in that
 * order, so a misshapen document is refused before a rule is tried.
 */
#include "vantorel/ros2/schema/stack_plan.h"

#include <array>

#include "vantorel/ros2/schema/reading.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::schema {
namespace {

// The closed key set for from_json. A new StackPlan field has to be added here, in to_json and in
// from_json together, or written plans stop reading back.
constexpr std::array<std::string_view, 11> kFields = {"robot_name",  "distro",       "sim",        "packages",
                                                      "controllers", "localization", "navigation", "manipulation",
                                                      "perception",  "launch_order", "notes"};

std::optional<Json> object_or_null(const Json& value, std::string_view what) {
  if (value.is_null()) return std::nullopt;
  return reading::object(value, what);
}

}  // namespace

void to_json(Json& j, const StackPlan& plan) {
  j = Json{{"robot_name", plan.robot_name},
           {"distro", plan.distro},
           {"sim", plan.sim},
           {"packages", plan.packages},
           {"controllers", plan.controllers},
           {"localization", reading::nullable(plan.localization)},
           {"navigation", reading::nullable(plan.navigation)},
           {"manipulation", reading::nullable(plan.manipulation)},
           {"perception", plan.perception},
           {"launch_order", plan.launch_order},
           {"notes", plan.notes}};
}

void from_json(const Json& j, StackPlan& plan) {
  const Json& d = reading::object(j, "StackPlan");
  reading::only_keys(d, kFields, "StackPlan");
  // Filled apart from the caller's plan and moved over it at the end, so a throw halfway leaves
  // that plan as it was. An absent key keeps the member's default.
  StackPlan read;
  read.robot_name = reading::text(reading::required(d, "robot_name", "StackPlan"), "robot_name");
  using reading::member;
  if (const Json* v = member(d, "distro")) read.distro = reading::text(*v, "distro");
  if (const Json* v = member(d, "sim")) read.sim = reading::text(*v, "sim");
  if (const Json* v = member(d, "packages")) read.packages = reading::text_list(*v, "packages");
  if (const Json* v = member(d, "controllers")) read.controllers = reading::object_list(*v, "controllers");
  if (const Json* v = member(d, "localization")) read.localization = reading::text_or_null(*v, "localization");
  // Null and an absent key both end as nullopt, which lets the null that to_json writes for an
  // unset value read back.
  if (const Json* v = member(d, "navigation")) read.navigation = object_or_null(*v, "navigation");
  if (const Json* v = member(d, "manipulation")) read.manipulation = object_or_null(*v, "manipulation");
  if (const Json* v = member(d, "perception")) read.perception = reading::object_list(*v, "perception");
  if (const Json* v = member(d, "launch_order")) read.launch_order = reading::text_list(*v, "launch_order");
  if (const Json* v = member(d, "notes")) read.notes = reading::text_list(*v, "notes");
  plan = std::move(read);
}

void StackPlan::validate() const {
  require(!util::py_strip(robot_name).empty(), "robot_name must be non-empty");
  // The workspace, its packages and their C++ namespaces are named after it.
  require_identifier(Json(robot_name), "robot_name");
  require_member(Json(distro), DISTROS, "distro");
  require_member(Json(sim), SIMS, "sim");
  require_member(localization, LOCALIZATION_STACKS, "localization");
  if (navigation) {
    // Presence is enough: {"planner": null, "controller": null} passes. The test also has to come
    // before at("planner"), which throws on a missing key.
    require(navigation->contains("planner") && navigation->contains("controller"),
            "navigation plan must specify planner + controller");
    if (navigation->at("planner") == "smac_hybrid" && !localization) {
      throw SchemaValidationError("navigation requires a localization source");
    }
  }
  if (manipulation) {
    const auto groups = manipulation->find("planning_groups");
    // A missing list and an empty one fail alike. The groups themselves are not looked into, so
    // one with "joints": [] passes.
    require(groups != manipulation->end() && !is_empty_value(*groups),
            "manipulation plan must include at least one planning group");
  }
  for (const std::string& package : packages) require_identifier(Json(package), "packages");
  for (const Json& controller : controllers) {
    // A controller without a name is checked as null, so it fails with controllers.name=None
    // instead of being skipped.
    const auto name = controller.find("name");
    require_identifier(name == controller.end() ? Json(nullptr) : *name, "controllers.name");
  }
  for (const Json& entry : perception) {
    const auto mount = entry.find("mount");
    // A mount is optional, so an absent or empty one is skipped. "top/../x" fails because each
    // part between slashes must be an identifier.
    if (mount != entry.end() && !is_empty_value(*mount)) require_identifier_path(*mount, "perception.mount");
  }
}

StackPlan validate_stack_plan(const Json& payload) {
  StackPlan plan = payload.get<StackPlan>();
  plan.validate();
  return plan;
}

}  // namespace vantorel::ros2::schema
