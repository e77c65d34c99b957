// The mission rules, in the order in which they are applied; the first
// broken rule is thrown and no list of faults is gathered, so a person (or
// the intake's re-prompt) repairs exactly that field.

#include <algorithm>
#include <array>

#include "vantorel/ros2/schema/mission.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::schema {
namespace {

// A map held as read must be an object once it is not empty.
void require_object(const Json& value, std::string_view field) {
  require(value.is_object(), std::string(field) + " must be an object, got " + literal(value));
}

bool is_ranging_sensor(const SensorSpec& sensor) {
  return sensor.type == "lidar_2d" || sensor.type == "lidar_3d" || sensor.type == "depth_camera";
}

}  // namespace

void RobotSpec::validate_dims(const std::optional<Json>& dims, std::string_view where) {
  if (!dims || is_empty_value(*dims)) return;
  require_object(*dims, where);
  for (const auto& [key, value] : dims->items()) {
    require(
        DIMENSION_KEYS.contains(std::optional<std::string_view>(key)),
        std::string(where) + " has unknown key " + literal(Json(key)) + " (allowed: " + DIMENSION_KEYS.literal() + ")");
    // A boolean is no size, though Python would count True as 1.
    const bool positive = value.is_number() && value.get<double>() > 0.0;
    require(positive, std::string(where) + "[" + literal(Json(key)) + "]=" + literal(value) + " must be > 0");
  }
}

void RobotSpec::validate() const {
  require_member(cls, ROBOT_CLASSES, "robot.class");
  require_member(source, ROBOT_SOURCES, "robot.source");
  require_member(drive, DRIVE_TYPES, "robot.drive");
  validate_dims(dimensions, "robot.dimensions");
  if (payload && !is_empty_value(*payload)) {
    require_object(*payload, "robot.payload");
    const auto cls_entry = payload->find("class");
    require_member(cls_entry == payload->end() ? Json("unknown") : *cls_entry, ROBOT_CLASSES, "robot.payload.class");
    const auto dims_entry = payload->find("dimensions");
    validate_dims(
        dims_entry == payload->end() || dims_entry->is_null() ? std::nullopt : std::optional<Json>(*dims_entry),
        "robot.payload.dimensions");
  }
}

void SensorSpec::validate() const {
  require_member(type, SENSOR_TYPES, "sensor.type");
  require(rate_hz > 0.0, "sensor.rate_hz must be > 0");
  if (mount_offset) require(mount_offset->size() == 3, "sensor.mount_offset must be [x, y, z]");
  // The mount names a frame, a topic segment and generated code; an absent
  // or empty mount is the topic's "sensor".
  if (mount && !mount->empty()) require_identifier_path(Json(*mount), "sensor.mount");
}

void ControllerSpec::validate() const {
  require_member(path_tracking, PATH_TRACKERS, "stacks.controller.path_tracking");
}

void StacksSpec::validate() const {
  require_member(localization, LOCALIZATION_STACKS, "stacks.localization");
  require_member(navigation, NAVIGATION_STACKS, "stacks.navigation");
  require_member(manipulation, MANIPULATION_STACKS, "stacks.manipulation");
  controller.validate();
}

void TaskSpec::validate() const {
  require_member(kind, TASK_KINDS, "task.kind");
  const bool described = success && !util::py_strip(*success).empty();
  require(described || kind == "custom",
          "task.success must describe a success predicate (unless task.kind is 'custom')");
}

void TargetsSpec::validate() const {
  require_member(distro, DISTROS, "targets.distro");
  require_member(sim, SIMS, "targets.sim");
}

void MissionSpec::validate() const {
  robot.validate();
  for (const SensorSpec& sensor : sensors) sensor.validate();
  stacks.validate();
  task.validate();
  targets.validate();
  if (stacks.localization == "slam_toolbox" || stacks.localization == "rtabmap") {
    require(std::any_of(sensors.begin(), sensors.end(), is_ranging_sensor),
            "stacks.localization requires a lidar/depth sensor (none declared)");
  }
  if (stacks.navigation == "nav2") {
    require(stacks.localization.has_value(), "stacks.navigation=nav2 requires a localization source (SLAM or amcl)");
  }
}

MissionSpec validate_mission_spec(const Json& payload) {
  MissionSpec mission = payload.get<MissionSpec>();
  mission.validate();
  return mission;
}

std::string sensor_gz_topic(const std::optional<std::string>& mount, std::string_view sensor_type) {
  const std::string segment = mount && !mount->empty() ? *mount : std::string("sensor");
  return "/" + segment + "/" + std::string(sensor_type);
}

}  // namespace vantorel::ros2::schema
