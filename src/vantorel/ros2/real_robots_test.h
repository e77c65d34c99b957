#pragma once
// Real robot descriptions of the shared data with a mission each, as a user
// would write it: the joints as the URDF declares them and the drive
// geometry as the description reader's detectors find it (checked against
// the wheel joints and collision cylinders read off each URDF by hand).
// Shared by the planner's and the workspace generator's real-input tests.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/model_from_urdf/wheels.h"
#include "vantorel/ros2/generate/generate.h"
#include "vantorel/ros2/model/prepare.h"
#include "vantorel/ros2/planner.h"
#include "vantorel/ros2/schema/mission.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::real_input {

namespace fs = std::filesystem;

// The URDF's joints as the planner reads them: parent, child, kind.
inline std::vector<models::JointPrediction> urdf_joints(const fs::path& urdf, bool with_limits = false) {
  const corpus::ParsedRobot robot = corpus::parse_urdf_file(urdf);
  EXPECT_TRUE(robot.ok()) << robot.error.value_or("");
  std::vector<models::JointPrediction> joints;
  for (const corpus::Joint& j : robot.joints) {
    models::JointPrediction joint;
    joint.parent = j.parent;
    joint.child = j.child;
    joint.kind = models::joint_kind_from_string(j.type);
    const bool bounded = joint.kind == models::JointKind::REVOLUTE || joint.kind == models::JointKind::PRISMATIC;
    if (with_limits && bounded && j.limit && j.limit->lower && j.limit->upper) {
      joint.limits = std::pair{*j.limit->lower, *j.limit->upper};
    }
    joints.push_back(std::move(joint));
  }
  return joints;
}

// The drive geometry the description reader detects for the drive the
// mission names, as the model stage hands it to the planner.
inline PlanGeometry detected_geometry(const fs::path& urdf, const std::string& drive) {
  const xml::Element root = xml::parse(util::read_text_file(urdf));
  const auto joints = model_from_urdf::joints_from_urdf(root);
  PlanGeometry geometry;
  if (drive == "diff_drive") geometry.diff_drive_wheels = model_from_urdf::detect_diff_drive_wheels(root, joints);
  if (drive == "ackermann") geometry.ackermann_axles = model_from_urdf::detect_ackermann_axles(root, joints);
  return geometry;
}

struct RealRobot {
  std::string name;
  std::string urdf;  // below the shared data folder
  std::string mission;
  PlanGeometry geometry;  // what detection must find
  // What the plan must hold.
  std::vector<std::string> controllers;  // names
  std::vector<std::string> launch_order;
  std::size_t planned_joints;  // in the motion-planning group, 0 for none
  std::size_t notes;
};

inline const std::vector<RealRobot>& real_robots() {
  static const std::vector<RealRobot> robots = {
      {"turtlebot3_burger",
       "corpus/turtlebot3_description/urdf/turtlebot3_burger.urdf",
       R"({"robot": {"class": "diff_drive", "source": "template", "reference": "turtlebot3_burger",
           "drive": "diff_drive", "dimensions": {"wheel_radius_m": 0.033, "track_m": 0.16}},
           "sensors": [{"type": "lidar_2d", "mount": "base_scan", "rate_hz": 5, "range_m": 3.5},
                       {"type": "imu", "mount": "imu_link", "rate_hz": 200}],
           "stacks": {"localization": "slam_toolbox", "navigation": "nav2"},
           "task": {"kind": "explore", "success": "the whole room is mapped"}})",
       // The wheel joints sit at y = +-0.08; the wheels are 0.033 m cylinders.
       {.diff_drive_wheels = schema::DiffDriveWheels{{"wheel_left_link"}, {"wheel_right_link"}, 0.16, 0.033}},
       {"diff_drive_controller"},
       {"description", "gazebo", "control", "slam", "nav2"},
       0,
       0},
      {"mir",
       "corpus/mir_description/urdf/mir.urdf",
       R"({"robot": {"class": "diff_drive", "source": "upload_urdf", "reference": "mir.urdf", "drive": "diff_drive"},
           "sensors": [{"type": "lidar_2d", "mount": "front_laser_link", "rate_hz": 12.5},
                       {"type": "lidar_2d", "mount": "back_laser_link", "rate_hz": 12.5},
                       {"type": "imu", "mount": "imu_link", "rate_hz": 50}],
           "stacks": {"localization": "amcl", "navigation": "nav2", "manipulation": "none",
                      "controller": {"path_tracking": "rpp"}},
           "task": {"kind": "patrol", "success": "visits both stations in order",
                    "waypoints": [{"x": 4.0, "y": 0.0}, {"x": 4.0, "y": 3.0}]},
           "targets": {"distro": "jazzy", "sim": "gz"}})",
       // The two drive wheels lie at y = +-0.222604 on 0.0625 m cylinders;
       // the four casters' swivels and wheels drive nothing.
       {.diff_drive_wheels = schema::DiffDriveWheels{{"left_wheel_link"}, {"right_wheel_link"}, 0.445208, 0.0625}},
       {"diff_drive_controller"},
       {"description", "gazebo", "control", "localization", "nav2"},
       0,
       0},
      {"jackal",
       "corpus/jackal_description/urdf/jackal.urdf",
       R"({"robot": {"class": "diff_drive", "source": "upload_urdf", "reference": "jackal.urdf", "drive": "diff_drive"},
           "sensors": [{"type": "lidar_3d", "mount": "mid_mount", "rate_hz": 10},
                       {"type": "depth_camera", "mount": "front_mount", "rate_hz": 30}],
           "stacks": {"localization": "rtabmap", "navigation": "nav2", "manipulation": "none"},
           "task": {"kind": "goto", "success": "reaches the gate"}, "targets": {"sim": "classic"}})",
       // Skid steer: two wheels a side at y = +-0.187795, 0.098 m cylinders.
       {.diff_drive_wheels = schema::DiffDriveWheels{
            {"front_left_wheel_link", "rear_left_wheel_link"}, {"front_right_wheel_link", "rear_right_wheel_link"},
            0.37559, 0.098}},
       {"diff_drive_controller"},
       {"description", "gazebo", "control", "slam", "nav2"},
       0,
       0},
      {"racecar",
       "corpus/racecar/racecar.urdf",
       R"({"robot": {"class": "ackermann", "source": "upload_urdf", "reference": "racecar.urdf", "drive": "ackermann"},
           "sensors": [{"type": "lidar_2d", "mount": "laser", "rate_hz": 40},
                       {"type": "camera", "mount": "zed_camera_link", "rate_hz": 30}],
           "stacks": {"localization": "slam_toolbox", "navigation": "nav2", "manipulation": "none"},
           "task": {"kind": "goto", "success": "finishes the lap"}})",
       // Front axle at x = 0.325 on the steering hinges, the rear one at
       // x = 0, wheels at y = +-0.1, 0.05 m cylinders.
       {.ackermann_axles = schema::AckermannAxles{"left_front_wheel", "right_front_wheel", "left_rear_wheel",
                                                  "right_rear_wheel", 0.325, 0.2, 0.05, 0.2, 0.2,
                                                  "left_steering_hinge", "right_steering_hinge"}},
       {"ackermann_steering_controller"},
       {"description", "gazebo", "control", "slam", "nav2"},
       0,
       0},
      {"panda",
       "robots/panda_description/urdf/panda.urdf",
       R"({"robot": {"class": "arm", "source": "upload_urdf", "reference": "panda.urdf"},
           "sensors": [{"type": "depth_camera", "mount": "panda_hand", "rate_hz": 15}],
           "stacks": {"manipulation": "moveit2"},
           "task": {"kind": "pick_place", "success": "the cube stands on the shelf"}})",
       {},
       {},
       {"description", "gazebo", "control", "moveit"},
       9,
       0},
      // Left open, the robot classification decides: the hand and the two
      // fingers outvote the class hint and the name "panda", so the panda
      // classifies as a gripper and gets no motion planning.
      {"panda",
       "robots/panda_description/urdf/panda.urdf",
       R"({"robot": {"class": "arm", "source": "upload_urdf", "reference": "panda.urdf"},
           "task": {"kind": "custom"}})",
       {},
       {},
       {"description", "gazebo", "control"},
       0,
       0},
      {"ur5",
       "robots/ur_description/urdf/ur5_robot.urdf",
       R"({"robot": {"class": "arm", "source": "upload_urdf", "reference": "ur5_robot.urdf",
           "dimensions": {"dof": 6, "reach_m": 0.85}},
           "sensors": [{"type": "force_torque", "mount": "tool0", "rate_hz": 500}],
           "task": {"kind": "custom"}, "targets": {"distro": "jazzy"}})",
       {},
       {},
       {"description", "gazebo", "control", "moveit"},
       6,
       0},
  };
  return robots;
}

// The plan of robot `name` and the workspace the generator writes for it
// under `out`, from the URDF prepared as the workflow prepares it ("j_"
// joint names, in out/_model; the meshes from the source's folder), so
// the description's joints are the ones the control files name; nullopt
// when there is no such robot.
struct GeneratedWorkspace {
  schema::StackPlan plan;
  fs::path root;
  fs::path urdf;  // the prepared copy the workspace was written from
};
inline std::optional<GeneratedWorkspace> generated_workspace(const std::string& name, const fs::path& data,
                                                             const fs::path& out) {
  for (const RealRobot& robot : real_robots()) {
    if (robot.name != name) continue;
    const fs::path source = data / robot.urdf;
    const fs::path urdf = model::prepare_urdf_for_doctor(source, out / "_model");
    const auto joints = urdf_joints(urdf, true);
    const schema::MissionSpec mission = schema::validate_mission_spec(Json::parse(robot.mission));
    const schema::StackPlan plan =
        plan_from_mission(mission, robot.name, joints, detected_geometry(urdf, mission.robot.drive.value_or("")));
    const generate::Workspace ws = generate::generate_workspace(
        plan, out, generate::WorkspaceInputs{.urdf_path = urdf, .mesh_dir = source.parent_path(), .joints = joints});
    return GeneratedWorkspace{plan, ws.root, urdf};
  }
  return std::nullopt;
}

}  // namespace vantorel::ros2::real_input
