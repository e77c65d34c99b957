#include "vantorel/ros2/planner.h"

#include <gtest/gtest.h>

#include "vantorel/util/pytext.h"

namespace vantorel::ros2 {
namespace {

using models::JointKind;
using models::JointPrediction;
using schema::AckermannAxles;
using schema::DiffDriveWheels;
using Joints = std::vector<JointPrediction>;

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  return j;
}

schema::MissionSpec mission(const std::string& text) { return schema::validate_mission_spec(Json::parse(text)); }

// The plan "rover" with the defaults, `fields` set over them.
Json plan_with(const Json& fields) {
  Json plan = schema::StackPlan{.robot_name = "rover"};
  for (const auto& [key, value] : fields.items()) plan[key] = value;
  return plan;
}

const Json kBase = Json::array({"description", "gazebo", "control"});
Json launch(std::initializer_list<const char*> more) {
  Json order = kBase;
  for (const char* stage : more) order.push_back(stage);
  return order;
}

// A car with steering knuckles: the front wheels hang from the knuckles,
// the knuckles and the rear wheels from the chassis.
Joints car(JointKind knuckle = JointKind::REVOLUTE) {
  return {joint("base", "chassis", JointKind::FIXED),
          joint("chassis", "knuckle_l", knuckle),
          joint("chassis", "knuckle_r", JointKind::CONTINUOUS),
          joint("knuckle_l", "wheel_fl", JointKind::CONTINUOUS),
          joint("knuckle_r", "wheel_fr", JointKind::CONTINUOUS),
          joint("chassis", "wheel_rl", JointKind::CONTINUOUS),
          joint("chassis", "wheel_rr", JointKind::CONTINUOUS)};
}
// The axles as the corner detector measures them: 1.7 m apart at the front,
// 1.5 at the rear, steered by the knuckles.
const AckermannAxles kAxles = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr", 2.5, 1.6, 0.35, 1.7, 1.5,
                               "knuckle_l", "knuckle_r"};
const DiffDriveWheels kWheels = {{"wheel_fl", "wheel_rl"}, {"wheel_fr", "wheel_rr"}, 0.45, 0.1};

Json ackermann_entry(const Json& front, double wheelbase = 2.5) {
  return {{"name", "ackermann_steering_controller"},
          {"type", "ackermann_steering_controller/AckermannSteeringController"},
          {"front_wheels_names", front},
          {"rear_wheels_names", Json::array({"j_wheel_rl", "j_wheel_rr"})},
          {"wheelbase", wheelbase},
          {"front_wheel_track", 1.7},
          {"rear_wheel_track", 1.5},
          {"front_wheels_radius", 0.35},
          {"rear_wheels_radius", 0.35}};
}

const std::string kCustom = R"("task": {"kind": "custom"})";
const std::string kCarNav = R"({"robot": {"class": "ackermann", "drive": "ackermann"}, "stacks": {"localization":
    "amcl", "navigation": "nav2", "manipulation": "none"}, "task": {"kind": "patrol", "success": "laps"}})";

TEST(StackPlanner, EveryPlanFieldFromMissionAndModel) {
  struct Case {
    std::string what;
    std::string mission;
    Joints joints;
    PlanGeometry geometry;
    Json expected;  // the fields that differ from the defaults
  };
  const std::string rover = R"({"robot": {"class": "diff_drive", "drive": "diff_drive"}, "sensors": [{"type":
      "lidar_2d", "rate_hz": 12}], "stacks": {"localization": "slam_toolbox", "navigation": "nav2", "manipulation":
      "none"}, "task": {"success": "reaches the dock"}, "targets": {"distro": "jazzy"}})";
  const Json rover_nav = {{"planner", "navfn"}, {"controller", "dwb"}, {"behavior_tree", "goto"}};
  const Json lidar = Json::array({Json{{"sensor", "lidar_2d"}, {"mount", "top"}, {"rate_hz", 12.0}}});
  const Json car_nav = {{"planner", "smac_hybrid"}, {"controller", "stanley"}, {"behavior_tree", "patrol"}};
  const Json steering = Json::array({"j_knuckle_l", "j_knuckle_r"});
  Json car_nav_axles = car_nav;
  car_nav_axles["wheelbase"] = 2.5;
  car_nav_axles["track"] = 1.6;
  const Json car_launch = launch({"localization", "nav2"});
  AckermannAxles unsteered = kAxles;
  unsteered.left_steer.clear();
  const std::vector<Case> cases = {
      {"a diff-drive rover with its wheels",
       rover,
       {},
       {.diff_drive_wheels = kWheels},
       {{"distro", "jazzy"},
        {"localization", "slam_toolbox"},
        {"controllers", Json::array({Json{{"name", "diff_drive_controller"},
                                          {"type", "diff_drive_controller/DiffDriveController"},
                                          {"left_wheel_names", Json::array({"j_wheel_fl", "j_wheel_rl"})},
                                          {"right_wheel_names", Json::array({"j_wheel_fr", "j_wheel_rr"})},
                                          {"wheel_separation", 0.45},
                                          {"wheel_radius", 0.1}}})},
        {"navigation", rover_nav},
        {"perception", lidar},
        {"launch_order", launch({"slam", "nav2"})}}},
      {"a diff-drive rover without wheels, axles ignored",
       rover,
       {},
       {.ackermann_axles = kAxles},
       {{"distro", "jazzy"},
        {"localization", "slam_toolbox"},
        {"navigation", rover_nav},
        {"perception", lidar},
        {"launch_order", launch({"slam", "nav2"})},
        {"notes", Json::array({DIFF_DRIVE_NOTE})}}},
      {"a car: dwb becomes stanley, the axles give the navigation its wheelbase and track",
       kCarNav,
       car(),
       {.ackermann_axles = kAxles},
       {{"localization", "amcl"},
        {"controllers", Json::array({ackermann_entry(steering)})},
        {"navigation", car_nav_axles},
        {"launch_order", car_launch}}},
      {"a wheelbase given wins in the navigation, not in the controller",
       kCarNav,
       car(),
       {.wheelbase = 3.0, .ackermann_axles = kAxles},
       {{"localization", "amcl"},
        {"controllers", Json::array({ackermann_entry(steering)})},
        {"navigation",
         {{"planner", "smac_hybrid"},
          {"controller", "stanley"},
          {"behavior_tree", "patrol"},
          {"wheelbase", 3.0},
          {"track", 1.6}}},
        {"launch_order", car_launch}}},
      {"a car without joints: the note, the navigation still measured",
       kCarNav,
       {},
       {.ackermann_axles = kAxles},
       {{"localization", "amcl"},
        {"navigation", car_nav_axles},
        {"launch_order", car_launch},
        {"notes", Json::array({ACKERMANN_NOTE})}}},
      {"a fixed knuckle steers nothing",
       kCarNav,
       car(JointKind::FIXED),
       {.ackermann_axles = kAxles},
       {{"localization", "amcl"},
        {"navigation", car_nav_axles},
        {"launch_order", car_launch},
        {"notes", Json::array({ACKERMANN_NOTE})}}},
      {"nor does a sliding one",
       kCarNav,
       car(JointKind::PRISMATIC),
       {.ackermann_axles = kAxles},
       {{"localization", "amcl"},
        {"navigation", car_nav_axles},
        {"launch_order", car_launch},
        {"notes", Json::array({ACKERMANN_NOTE})}}},
      {"front wheels hung from the root have no steering joint",
       kCarNav,
       {joint("chassis", "wheel_fl", JointKind::CONTINUOUS), joint("chassis", "wheel_fr", JointKind::CONTINUOUS)},
       {.ackermann_axles = kAxles},
       {{"localization", "amcl"},
        {"navigation", car_nav_axles},
        {"launch_order", car_launch},
        {"notes", Json::array({ACKERMANN_NOTE})}}},
      {"axles whose front wheels steer on nothing",
       kCarNav,
       car(),
       {.ackermann_axles = unsteered},
       {{"localization", "amcl"},
        {"navigation", car_nav_axles},
        {"launch_order", car_launch},
        {"notes", Json::array({ACKERMANN_NOTE})}}},
      {"a car tracker of the mission's own stays",
       R"({"robot": {"drive": "ackermann"}, "stacks": {"localization": "amcl", "navigation": "nav2",
           "controller": {"path_tracking": "mppi"}}, )" +
           kCustom + "}",
       car(),
       {.ackermann_axles = kAxles},
       {{"localization", "amcl"},
        {"controllers", Json::array({ackermann_entry(steering)})},
        {"navigation",
         {{"planner", "smac_hybrid"},
          {"controller", "mppi"},
          {"behavior_tree", "custom"},
          {"wheelbase", 2.5},
          {"track", 1.6}}},
        {"launch_order", car_launch}}},
      {"a car without nav2 records no wheelbase",
       R"({"robot": {"drive": "ackermann"}, )" + kCustom + "}",
       car(),
       {.wheelbase = 3.0, .ackermann_axles = kAxles},
       {{"controllers", Json::array({ackermann_entry(steering)})}, {"launch_order", launch({})}}},
      {"wheels are ignored for a car",
       R"({"robot": {"drive": "ackermann"}, )" + kCustom + "}",
       {},
       {.diff_drive_wheels = kWheels},
       {{"launch_order", launch({})}, {"notes", Json::array({ACKERMANN_NOTE})}}},
      {"footprint and speed, present even at zero",
       R"({"stacks": {"localization": "rtabmap", "navigation": "nav2", "controller": {"path_tracking": "rpp"}},
           "sensors": [{"type": "depth_camera", "mount": "mast/head"}, {"type": "imu", "rate_hz": "100"}], )" +
           kCustom + "}",
       {},
       {.footprint_radius = 0.12345, .max_vel = 0.0, .wheelbase = 9.0},
       {{"localization", "rtabmap"},
        {"navigation",
         {{"planner", "navfn"},
          {"controller", "rpp"},
          {"behavior_tree", "custom"},
          {"footprint_radius", 0.12345},
          {"inflation_radius", 0.2469},
          {"max_vel_x", 0.0}}},
        {"perception", Json::array({Json{{"sensor", "depth_camera"}, {"mount", "mast/head"}, {"rate_hz", 10.0}},
                                    Json{{"sensor", "imu"}, {"mount", "top"}, {"rate_hz", 100.0}}})},
        {"launch_order", launch({"slam", "nav2"})}}},
      {"a zero footprint",
       R"({"stacks": {"localization": "amcl", "navigation": "nav2"}, )" + kCustom + "}",
       {},
       {.footprint_radius = 0.0},
       {{"localization", "amcl"},
        {"navigation",
         {{"planner", "navfn"},
          {"controller", "dwb"},
          {"behavior_tree", "custom"},
          {"footprint_radius", 0.0},
          {"inflation_radius", 0.0}}},
        {"launch_order", launch({"localization", "nav2"})}}},
      {"the target pair is carried unchecked",
       R"({"targets": {"distro": "jazzy", "sim": "classic"}, )" + kCustom + "}",
       {},
       {},
       {{"distro", "jazzy"}, {"sim", "classic"}, {"launch_order", launch({})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const schema::StackPlan plan = plan_from_mission(mission(c.mission), "rover", c.joints, c.geometry);
    EXPECT_EQ(util::json_dumps(plan), util::json_dumps(plan_with(c.expected)));
    EXPECT_TRUE(plan.packages.empty());
  }
}

TEST(StackPlanner, FootprintInflationRounding) {
  const std::vector<std::pair<double, double>> cases = {{0.3, 0.6}, {0.12345, 0.2469}, {0.0, 0.0}};
  const auto m = mission(R"({"stacks": {"localization": "amcl", "navigation": "nav2"}, )" + kCustom + "}");
  for (const auto& [radius, inflation] : cases) {
    SCOPED_TRACE(radius);
    const auto plan = plan_from_mission(m, "r", {}, {.footprint_radius = radius});
    EXPECT_EQ(plan.navigation->at("inflation_radius").get<double>(), inflation);
  }
  EXPECT_FALSE(plan_from_mission(m, "r").navigation->contains("inflation_radius"));
}

TEST(StackPlanner, MotionPlanningAskedOrDecided) {
  const Joints arm = {joint("base", "link1", JointKind::REVOLUTE),   joint("link1", "link2", JointKind::REVOLUTE),
                      joint("link2", "link3", JointKind::REVOLUTE),  joint("link3", "link4", JointKind::REVOLUTE),
                      joint("link4", "flange", JointKind::FIXED),    joint("link4", "link5", JointKind::REVOLUTE),
                      joint("link5", "link6", JointKind::CONTINUOUS)};
  const Joints rover = {joint("base", "left_wheel", JointKind::CONTINUOUS),
                        joint("base", "right_wheel", JointKind::CONTINUOUS),
                        joint("base", "mast", JointKind::PRISMATIC)};
  const Json arm_group = {
      {"planning_groups",
       Json::array(
           {Json{{"name", "all_joints"},
                 {"joints", Json::array({"j_link1", "j_link2", "j_link3", "j_link4", "j_link5", "j_link6"})}}})}};
  struct Case {
    std::string what;
    std::string robot_and_stacks;
    Joints joints;
    Json manipulation;  // null: none
  };
  const std::vector<Case> cases = {
      {"left open, the joints classify as an arm", R"("robot": {})", arm, arm_group},
      {"left open, the class hint says arm", R"("robot": {"class": "arm"})", arm, arm_group},
      {"left open, a rover", R"("robot": {"class": "diff_drive"})", rover, nullptr},
      {"left open, no joints", R"("robot": {})", {}, nullptr},
      {"the opt-out of an arm", R"("robot": {"class": "arm"}, "stacks": {"manipulation": "none"})", arm, nullptr},
      {"asked for on a rover: wheels and mast are movable",
       R"("stacks": {"manipulation": "moveit2"})",
       rover,
       {{"planning_groups",
         Json::array(
             {Json{{"name", "all_joints"}, {"joints", Json::array({"j_left_wheel", "j_right_wheel", "j_mast"})}}})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto plan = plan_from_mission(mission("{" + c.robot_and_stacks + ", " + kCustom + "}"), "r", c.joints);
    EXPECT_EQ(plan.manipulation ? *plan.manipulation : Json(nullptr), c.manipulation);
    EXPECT_EQ(plan.launch_order.back(), c.manipulation.is_null() ? "control" : "moveit");
  }
}

TEST(StackPlanner, RefusalsLeaveNoPlan) {
  struct Case {
    std::string what;
    std::string mission;
    Joints joints;
    std::string robot_name;
    std::string message;
  };
  const std::string moveit = R"({"stacks": {"manipulation": "moveit2"}, )" + kCustom + "}";
  const std::vector<Case> cases = {
      {"no joints", moveit, {}, "r", "stacks.manipulation=moveit2 requires at least one joint in the model"},
      {"only fixed joints",
       moveit,
       {joint("a", "b", JointKind::FIXED)},
       "r",
       "stacks.manipulation=moveit2 requires at least one movable joint"},
      {"a blank name", "{" + kCustom + "}", {}, "   ", "robot_name must be non-empty"},
      {"a name that is no identifier",
       "{" + kCustom + "}",
       {},
       "my-rover",
       "robot_name='my-rover' must be one identifier (a letter, then letters, digits or '_')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      plan_from_mission(mission(c.mission), c.robot_name, c.joints);
      ADD_FAILURE() << "planned";
    } catch (const schema::SchemaValidationError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // The mission is validated again on entry.
  schema::MissionSpec invalid;
  invalid.task.kind = "custom";
  invalid.stacks.navigation = "nav2";
  EXPECT_THROW(plan_from_mission(invalid, "r"), schema::SchemaValidationError);
}

}  // namespace
}  // namespace vantorel::ros2
