#pragma once
// The mission spec: the compiled intent of one ROS 2 workflow run (what
// robot, where its model comes from, its sensors, the autonomy stacks, the
// task and the deployment target). A mission is read leniently and checked
// in a separate step: reading takes defaults for missing keys and checks no
// value against an enumeration; only validate() refuses, with
// SchemaValidationError naming the field by its dotted JSON path.
//
// Text fields keep a JSON null as nullopt, so a null is written back as
// null and refused by validation in Python literal form ("None"). Reading
// fails with ContractReadError, and builds nothing, when the structure
// cannot be read: the document, or a non-empty "robot", "stacks", "task",
// "targets" or "controller", is not an object; non-empty "sensors" is not an
// array of objects; a sensor has no "type"; a sensor's "rate_hz" (a present
// null included) or a "mount_offset" entry does not convert to a float;
// non-empty "waypoints" or "mount_offset" is not an array; a text field
// holds neither text nor null; "range_m" is neither a number nor null.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::schema {

// What kind of robot, and where its model comes from.
struct RobotSpec {
  std::optional<std::string> cls = "unknown";      // JSON "class", ROBOT_CLASSES
  std::optional<std::string> source = "describe";  // ROBOT_SOURCES
  std::optional<std::string> drive = "none";       // DRIVE_TYPES
  // The URDF's path for "upload_urdf", a template robot's name for "template".
  std::optional<std::string> reference = std::nullopt;
  // DIMENSION_KEYS to sizes > 0, held exactly as read (an integer stays one).
  std::optional<Json> dimensions = std::nullopt;
  // A second body mounted on the base: "class", "dimensions" and whatever
  // else the composer reads there, held exactly as read.
  std::optional<Json> payload = std::nullopt;

  void validate() const;
  // Throws SchemaValidationError for the first faulty entry of `dims`, its
  // key tested before its value; empty passes. `where` starts the messages.
  static void validate_dims(const std::optional<Json>& dims, std::string_view where);
  bool operator==(const RobotSpec&) const = default;
};

// One sensor mount request.
struct SensorSpec {
  std::optional<std::string> type = std::nullopt;  // SENSOR_TYPES; its key is required
  // The mounting location, also the first segment of the sensor's topic.
  std::optional<std::string> mount = "top";
  double rate_hz = 10.0;
  std::optional<double> range_m = std::nullopt;  // m
  // (x, y, z) in metres in the robot's base frame, added to the mounting
  // location; validation demands three entries.
  std::optional<std::vector<double>> mount_offset = std::nullopt;

  void validate() const;
  bool operator==(const SensorSpec&) const = default;
};

struct ControllerSpec {
  std::optional<std::string> path_tracking = std::nullopt;  // PATH_TRACKERS; absent: the planner's default

  void validate() const;
  bool operator==(const ControllerSpec&) const = default;
};

// The autonomy subsystems the mission needs; absent means none, except for
// manipulation, where absent leaves the choice to the planner.
struct StacksSpec {
  std::optional<std::string> localization = std::nullopt;  // LOCALIZATION_STACKS
  std::optional<std::string> navigation = std::nullopt;    // NAVIGATION_STACKS
  std::optional<std::string> manipulation = std::nullopt;  // MANIPULATION_STACKS
  ControllerSpec controller = {};

  void validate() const;
  bool operator==(const StacksSpec&) const = default;
};

// What the robot must accomplish, and where.
struct TaskSpec {
  std::optional<std::string> kind = "goto";      // TASK_KINDS
  std::optional<std::string> world = "builtin";  // usually WORLD_SOURCES; not enforced
  std::optional<std::string> world_name = std::nullopt;
  // The success predicate in words; may be blank only for "custom".
  std::optional<std::string> success = "";
  // Visiting order, each {"x": .., "y": ..} in metres, carried unchanged.
  std::vector<Json> waypoints = {};

  void validate() const;
  bool operator==(const TaskSpec&) const = default;
};

struct TargetsSpec {
  std::optional<std::string> distro = "humble";  // DISTROS
  std::optional<std::string> sim = "gz";         // SIMS

  void validate() const;
  bool operator==(const TargetsSpec&) const = default;
};

struct MissionSpec {
  RobotSpec robot = {};
  std::vector<SensorSpec> sensors = {};
  StacksSpec stacks = {};
  TaskSpec task = {};
  TargetsSpec targets = {};
  std::optional<std::string> notes = "";

  // Every rule in order, the first broken one thrown.
  void validate() const;
  bool operator==(const MissionSpec&) const = default;
};

// Writing: every key in field order, absent values as null, except a
// sensor's "range_m" and "mount_offset", written only when present.
void to_json(Json& j, const RobotSpec& v);
void to_json(Json& j, const SensorSpec& v);
void to_json(Json& j, const ControllerSpec& v);
void to_json(Json& j, const StacksSpec& v);
void to_json(Json& j, const TaskSpec& v);
void to_json(Json& j, const TargetsSpec& v);
void to_json(Json& j, const MissionSpec& v);

// Reading: a missing key takes its default, a present value (null included)
// is taken as it stands; keys a record does not name are ignored. The
// sub-records read an empty value as an empty object.
void from_json(const Json& j, RobotSpec& v);
void from_json(const Json& j, SensorSpec& v);
void from_json(const Json& j, ControllerSpec& v);
void from_json(const Json& j, StacksSpec& v);
void from_json(const Json& j, TaskSpec& v);
void from_json(const Json& j, TargetsSpec& v);
void from_json(const Json& j, MissionSpec& v);

// The one entry every producer of a mission goes through: read, then
// validate, then return the record. Lets every failure pass unchanged.
MissionSpec validate_mission_spec(const Json& payload);

// The simulator topic of a declared sensor: "/<mount>/<type>", an absent or
// empty mount read as "sensor". Nothing else is done to either part.
std::string sensor_gz_topic(const std::optional<std::string>& mount, std::string_view sensor_type);

}  // namespace vantorel::ros2::schema
