#pragma once
// The closed value lists of the ROS 2 workflow's contracts. Each is ordered:
// validation messages print the whole list in this order. Four of them also
// admit the absent value (JSON null), printed first as "None".

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantorel/util/json.h"

namespace vantorel::ros2::schema {

struct Enumeration {
  bool absent_member;                         // the absent value is a member, listed first
  std::span<const std::string_view> members;  // the text members, in order

  // Exact, case-sensitive membership; nullopt is a member only when
  // `absent_member` is.
  bool contains(const std::optional<std::string_view>& value) const;
  // The same for any JSON value: null is the absent value, every value that
  // is not text and not null is no member.
  bool contains(const Json& value) const;
  // The list in Python literal form: "('humble', 'jazzy')", "(None, 'nav2')".
  std::string literal() const;
};

namespace detail {
inline constexpr std::string_view kDistros[] = {"humble", "jazzy"};
inline constexpr std::string_view kSims[] = {"gz", "classic"};
inline constexpr std::string_view kRobotClasses[] = {"arm",    "diff_drive", "ackermann", "omni",
                                                     "legged", "humanoid",   "drone",     "unknown"};
inline constexpr std::string_view kDriveTypes[] = {"diff_drive", "ackermann", "omni", "legged", "none"};
inline constexpr std::string_view kRobotSources[] = {"describe", "upload_urdf", "template", "cad", "retrieved"};
inline constexpr std::string_view kDimensionKeys[] = {
    "wheelbase_m", "track_m", "wheel_radius_m", "length_m",    "width_m",   "height_m",
    "dof",         "reach_m", "n_rotors",       "rotor_arm_m", "payload_kg"};
inline constexpr std::string_view kSensorTypes[] = {"camera",   "depth_camera", "lidar_2d",
                                                    "lidar_3d", "imu",          "force_torque"};
inline constexpr std::string_view kLocalizationStacks[] = {"slam_toolbox", "rtabmap", "amcl"};
inline constexpr std::string_view kNavigationStacks[] = {"nav2"};
inline constexpr std::string_view kManipulationStacks[] = {"none", "moveit2"};
inline constexpr std::string_view kPathTrackers[] = {"pure_pursuit", "stanley", "dwb", "rpp", "mppi"};
inline constexpr std::string_view kTaskKinds[] = {"goto", "patrol", "pick_place", "explore", "custom"};
inline constexpr std::string_view kWorldSources[] = {"builtin", "uploaded", "generated"};
inline constexpr std::string_view kGateStages[] = {"static", "build", "bringup", "physical", "control", "mission"};
}  // namespace detail

inline constexpr Enumeration DISTROS{false, detail::kDistros};
// "gz": Gazebo Sim, "classic": Gazebo Classic.
inline constexpr Enumeration SIMS{false, detail::kSims};
inline constexpr Enumeration ROBOT_CLASSES{false, detail::kRobotClasses};
inline constexpr Enumeration DRIVE_TYPES{false, detail::kDriveTypes};
inline constexpr Enumeration ROBOT_SOURCES{false, detail::kRobotSources};
// "_m" keys in metres, "payload_kg" in kilograms, "dof" and "n_rotors" counts.
inline constexpr Enumeration DIMENSION_KEYS{false, detail::kDimensionKeys};
inline constexpr Enumeration SENSOR_TYPES{false, detail::kSensorTypes};
// "slam_toolbox" and "rtabmap" are SLAM stacks and need a ranging sensor;
// "amcl" localises on a known map.
inline constexpr Enumeration LOCALIZATION_STACKS{true, detail::kLocalizationStacks};
inline constexpr Enumeration NAVIGATION_STACKS{true, detail::kNavigationStacks};
// Absent: the planner decides; "none": the explicit opt-out.
inline constexpr Enumeration MANIPULATION_STACKS{true, detail::kManipulationStacks};
inline constexpr Enumeration PATH_TRACKERS{true, detail::kPathTrackers};
// "custom" is the one kind without an automated success predicate.
inline constexpr Enumeration TASK_KINDS{false, detail::kTaskKinds};
inline constexpr Enumeration WORLD_SOURCES{false, detail::kWorldSources};
inline constexpr Enumeration GATE_STAGES{false, detail::kGateStages};

}  // namespace vantorel::ros2::schema
