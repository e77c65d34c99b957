// Stack plans for real robot descriptions of the shared data: a mission per
// robot as a user would write it, the joints as the URDF declares them and
// the drive geometry as the description reader's detectors find it (checked
// against the wheel joints and collision cylinders read off each URDF by
// hand). Each plan must pass every later reader unchanged: validation, the
// plan file reader and the portability report. VANTOREL_SHOW_PLANS=1 prints
// the plans.

#include <gtest/gtest.h>

#include <iostream>

#include "test_support/test_support.h"
#include "vantorel/ros2/real_robots_test.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/ros2/plan_file.h"
#include "vantorel/ros2/planner.h"
#include "vantorel/ros2/schema/portability.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2 {
namespace {

namespace fs = std::filesystem;

using real_input::real_robots;
using real_input::RealRobot;
using real_input::urdf_joints;
using real_input::detected_geometry;

TEST(StackPlannerRealInput, PlansForSharedRobotsPassEveryLaterReader) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::TempDir tmp;
  const bool show = util::get_env("VANTOREL_SHOW_PLANS").value_or("") == "1";
  for (const RealRobot& robot : real_robots()) {
    SCOPED_TRACE(robot.name);
    const auto joints = urdf_joints(data / robot.urdf);
    const schema::MissionSpec mission = schema::validate_mission_spec(Json::parse(robot.mission));
    const PlanGeometry geometry = detected_geometry(data / robot.urdf, *mission.robot.drive);
    EXPECT_EQ(geometry.diff_drive_wheels, robot.geometry.diff_drive_wheels);
    EXPECT_EQ(geometry.ackermann_axles, robot.geometry.ackermann_axles);
    const schema::StackPlan plan = plan_from_mission(mission, robot.name, joints, geometry);

    std::vector<std::string> controllers;
    for (const Json& entry : plan.controllers) controllers.push_back(entry.at("name"));
    EXPECT_EQ(controllers, robot.controllers);
    EXPECT_EQ(plan.launch_order, robot.launch_order);
    EXPECT_EQ(plan.notes.size(), robot.notes);
    const std::size_t planned =
        plan.manipulation ? plan.manipulation->at("planning_groups").at(0).at("joints").size() : 0;
    EXPECT_EQ(planned, robot.planned_joints);
    EXPECT_EQ(plan.perception.size(), mission.sensors.size());
    // Every joint the plan names is one of the URDF's, by the "j_" + child rule.
    for (const Json& entry : plan.controllers) {
      for (const char* key : {"left_wheel_names", "right_wheel_names", "front_wheels_names", "rear_wheels_names"}) {
        if (!entry.contains(key)) continue;
        for (const Json& name : entry.at(key)) {
          const bool known = std::any_of(joints.begin(), joints.end(),
                                         [&](const auto& j) { return "j_" + j.child == name.get<std::string>(); });
          EXPECT_TRUE(known) << name;
        }
      }
    }

    const fs::path file = tmp.write(robot.name + ".plan.json", util::json_dumps(Json(plan), {.indent = 2}));
    EXPECT_EQ(read_plan_file(file), plan);
    const auto entries = schema::portability_report(plan);
    EXPECT_EQ(entries.size(), plan.distro == "jazzy" && plan.sim == "classic" ? 1u : 3u);
    if (show) std::cout << robot.name << ":\n" << util::json_dumps(Json(plan), {.indent = 2}) << "\n";
  }
}

}  // namespace
}  // namespace vantorel::ros2
