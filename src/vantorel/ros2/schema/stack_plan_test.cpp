/*
 * Exercises the stack plan's reader, rules and writer through tables of JSON payloads with their
 * exact messages. Two helpers keep the stages apart: read_failure stops after the read and reports
 * shape errors, while first_fault goes through validate_stack_plan and reports the first broken
 * rule. A last test writes plans out and expects equal ones back.
 */
#include "vantorel/ros2/schema/stack_plan.h"

#include <gtest/gtest.h>

#include "vantorel/util/pytext.h"

namespace vantorel::ros2::schema {
namespace {

// The message of the first broken rule, or "" when the plan passes.
std::string first_fault(const std::string& payload) {
  // Only a broken rule is turned into text. An exception of another kind leaves the helper and
  // fails the running test, so it cannot pass for a rule's message.
  try {
    validate_stack_plan(Json::parse(payload));
    return "";
  } catch (const SchemaValidationError& e) {
    // Runs for each refused payload, so every failing row of the table also confirms the status
    // that the error carries.
    EXPECT_EQ(e.http_status(), 422);
    return e.message();
  }
}

std::string read_failure(const std::string& payload) {
  // The rules are not run here: a payload whose shape fits gives "" even where validate would
  // refuse it, such as an unlisted distro.
  try {
    Json::parse(payload).get<StackPlan>();
  } catch (const ContractReadError& e) {
    return e.what();
  }
  return "";
}

TEST(StackPlanReading, OnlyTheRobotNameIsRequired) {
  const StackPlan plan = validate_stack_plan(Json{{"robot_name", "rover"}});
  // Compares with a plan that sets nothing but the name, so a key absent from the payload must
  // leave the struct's own default in place.
  EXPECT_EQ(plan, StackPlan{.robot_name = "rover"});
  // Pins the exact text: keys in field order, unset optionals as null and unset lists as [].
  // Reordering the writer's keys would break it.
  EXPECT_EQ(util::json_dumps(plan),
            R"({"robot_name": "rover", "distro": "humble", "sim": "gz", "packages": [], "controllers": [], )"
            R"("localization": null, "navigation": null, "manipulation": null, "perception": [], )"
            R"("launch_order": [], "notes": []})");
}

TEST(StackPlanReading, KeysAreClosedAndShapesChecked) {
  struct Case {
    std::string payload;
    std::string error;
  };
  // "planner" belongs inside navigation, so at the top level it counts as unexpected. The word
  // "entry" tells a bad element, the 1 in ["a", 1], from a value that is no list at all.
  // Navigation's message does not mention null because object_or_null has dealt with null before
  // the shape check, whereas localization's message names it.
  const std::vector<Case> cases = {
      {"{}", "StackPlan has no key 'robot_name'"},
      {R"({"distro": "humble"})", "StackPlan has no key 'robot_name'"},
      {R"({"robot_name": "r", "planner": "navfn"})", "StackPlan got an unexpected key 'planner'"},
      {R"([1])", "StackPlan must be an object, got an array"},
      {R"({"robot_name": 3})", "robot_name must be text, got a number"},
      {R"({"robot_name": "r", "packages": null})", "packages must be an array of text, got null"},
      {R"({"robot_name": "r", "packages": ["a", 1]})", "packages entry must be text, got a number"},
      {R"({"robot_name": "r", "controllers": ["diff"]})", "controllers entry must be an object, got text"},
      {R"({"robot_name": "r", "navigation": []})", "navigation must be an object, got an array"},
      {R"({"robot_name": "r", "localization": 1})", "localization must be text or null, got a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(read_failure(c.payload), c.error);
  }
}

TEST(StackPlanValidation, RulesInOrder) {
  struct Case {
    std::string payload;
    std::string fault;  // "" passes
  };
  // The first row breaks two rules, a blank name and the distro "foxy", and expects the name's
  // message, which fixes the order of the checks. Rows with "" mark the near side of a rule: null
  // planner and controller values pass because only the keys are required, and "navfn" without
  // localization passes because only "smac_hybrid" asks for it. "Gz" shows that matching is
  // case-sensitive.
  const std::vector<Case> cases = {
      {R"({"robot_name": "   ", "distro": "foxy"})", "robot_name must be non-empty"},
      {R"({"robot_name": "r", "distro": "foxy"})", "distro='foxy' is not one of ('humble', 'jazzy')"},
      {R"({"robot_name": "r", "sim": "Gz"})", "sim='Gz' is not one of ('gz', 'classic')"},
      {R"({"robot_name": "r", "localization": "gmapping"})",
       "localization='gmapping' is not one of (None, 'slam_toolbox', 'rtabmap', 'amcl')"},
      {R"({"robot_name": "r", "localization": "amcl"})", ""},
      {R"({"robot_name": "r", "navigation": {}})", "navigation plan must specify planner + controller"},
      {R"({"robot_name": "r", "navigation": {"planner": null, "controller": null}})", ""},
      {R"({"robot_name": "r", "navigation": {"planner": "smac_hybrid", "controller": "stanley"}})",
       "navigation requires a localization source"},
      {R"({"robot_name": "r", "navigation": {"planner": "navfn", "controller": "dwb"}})", ""},
      {R"({"robot_name": "r", "manipulation": {}})", "manipulation plan must include at least one planning group"},
      {R"({"robot_name": "r", "manipulation": {"planning_groups": []}})",
       "manipulation plan must include at least one planning group"},
      {R"({"robot_name": "r", "manipulation": {"planning_groups": [{"name": "g", "joints": []}]}})", ""},
      {R"({"robot_name": "r", "distro": "jazzy", "sim": "classic"})", ""},
      // Names that become directories, namespaces and Python literals.
      {R"({"robot_name": "My_Rover2"})", ""},
      {R"({"robot_name": "../x"})", "robot_name='../x' must be one identifier (a letter, then letters, digits or '_')"},
      {R"({"robot_name": "my-rover"})",
       "robot_name='my-rover' must be one identifier (a letter, then letters, digits or '_')"},
      {R"({"robot_name": "a\"b"})", "robot_name='a\"b' must be one identifier (a letter, then letters, digits or '_')"},
      {R"({"robot_name": "2rover"})",
       "robot_name='2rover' must be one identifier (a letter, then letters, digits or '_')"},
      {R"({"robot_name": "r", "packages": ["r_description", "r bringup"]})",
       "packages='r bringup' must be one identifier (a letter, then letters, digits or '_')"},
      {R"({"robot_name": "r", "controllers": [{"name": "diff_drive_controller"}, {"type": "x/Y"}]})",
       "controllers.name=None must be one identifier (a letter, then letters, digits or '_')"},
      {R"({"robot_name": "r", "controllers": [{"name": "a;rm"}]})",
       "controllers.name='a;rm' must be one identifier (a letter, then letters, digits or '_')"},
      {R"({"robot_name": "r", "perception": [{"sensor": "camera", "mount": "top/../x"}]})",
       "perception.mount='top/../x' must be identifiers joined by '/' (each a letter, then letters, digits or '_')"},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the payload is added to a failure's output to show which
    // row broke.
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(first_fault(c.payload), c.fault);
  }
}

TEST(StackPlanReading, WhatIsWrittenReadsBackEqual) {
  // Every field gets a value other than its default here or below. A key lost in writing or
  // reading would otherwise fall back to the default and go unnoticed.
  StackPlan plan{.robot_name = "rover", .distro = "jazzy", .sim = "classic"};
  plan.packages = {"rover_description", "rover_bringup"};
  plan.controllers = {Json{{"name", "diff_drive_controller"}, {"wheel_separation", 0.3}, {"n", 2}}};
  plan.localization = "slam_toolbox";
  plan.navigation = Json{{"planner", "navfn"}, {"controller", "dwb"}, {"inflation_radius", 0.2469}};
  plan.manipulation =
      Json{{"planning_groups", Json::array({Json{{"name", "all_joints"}, {"joints", Json::array({"j_a"})}}})}};
  plan.perception = {Json{{"sensor", "lidar_2d"}, {"mount", "top"}, {"rate_hz", 10.0}}};
  plan.launch_order = {"description", "gazebo", "control", "slam", "nav2", "moveit"};
  plan.notes = {"a note"};
  // The full plan covers set optionals, the bare one covers nulls and empty lists.
  for (const StackPlan& p : {plan, StackPlan{.robot_name = "x"}}) {
    const Json j = p;
    EXPECT_EQ(j.get<StackPlan>(), p);
    // This second trip goes through text, so it also requires numbers such as 0.2469 to survive
    // printing and parsing unchanged.
    EXPECT_EQ(Json::parse(util::json_dumps(j)).get<StackPlan>(), p);
  }
}

}  // namespace
}  // namespace vantorel::ros2::schema
