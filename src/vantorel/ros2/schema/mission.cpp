// Reading and writing of the mission records; their rules are in
// mission_validate.cpp.

#include "vantorel/ros2/schema/mission.h"

#include "vantorel/ros2/schema/reading.h"

namespace vantorel::ros2::schema {
namespace {

using reading::member;
using reading::nullable;
using reading::text_member;

// A held map: a present null is the absent value, anything else is kept.
std::optional<Json> held(const Json& object, std::string_view key) {
  // The value is returned as a copy, so the record does not depend on the document staying alive.
  // Emptiness is not tested here: {} stays an empty map and is written back as {}, and [1] is kept
  // too, for validation to refuse as no object.
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return *value;
}

// The sub-record at `key`: an empty value reads as an empty object.
template <typename Record>
Record sub_record(const Json& object, std::string_view key) {
  // A missing key gives Record{} without running a reader, so the field initialisers in the header
  // and the defaults passed to text_member have to agree, or {} and {"robot": {}} would read
  // differently. A present value goes to the record's own from_json, which handles empty values
  // and wrong shapes.
  const Json* value = member(object, key);
  return value == nullptr ? Record{} : value->get<Record>();
}

}  // namespace

// The field is cls because class is a C++ keyword. The key has to be "class" here and in
// from_json, or a written robot would read back as "unknown".
void to_json(Json& j, const RobotSpec& v) {
  j = Json{
      {"class", nullable(v.cls)},           {"source", nullable(v.source)},         {"drive", nullable(v.drive)},
      {"reference", nullable(v.reference)}, {"dimensions", nullable(v.dimensions)}, {"payload", nullable(v.payload)}};
}

void from_json(const Json& j, RobotSpec& v) {
  const Json& d = reading::object_or_empty(j, "robot");
  v.cls = text_member(d, "class", "unknown", "robot.class");
  v.source = text_member(d, "source", "describe", "robot.source");
  v.drive = text_member(d, "drive", "none", "robot.drive");
  v.reference = text_member(d, "reference", std::nullopt, "robot.reference");
  v.dimensions = held(d, "dimensions");
  v.payload = held(d, "payload");
}

void to_json(Json& j, const SensorSpec& v) {
  j = Json{{"type", nullable(v.type)}, {"mount", nullable(v.mount)}, {"rate_hz", v.rate_hz}};
  // The test is on the optional and not on the number, so a range of 0.0 is present and gets
  // written.
  if (v.range_m) j["range_m"] = *v.range_m;
  if (v.mount_offset) j["mount_offset"] = *v.mount_offset;
}

void from_json(const Json& j, SensorSpec& v) {
  const Json& d = reading::object(j, "sensors entry");
  const Json* offset = member(d, "mount_offset");
  v.type = reading::text_or_null(reading::required(d, "type", "sensor"), "sensor.type");
  v.mount = text_member(d, "mount", "top", "sensor.mount");
  const Json* rate = member(d, "rate_hz");
  // Only a missing key gives 10.0. A present null goes to to_float and fails, while "15" becomes
  // 15.0 and true becomes 1.0. The sign is not tested here: 0 reads, and validation refuses it.
  v.rate_hz = rate == nullptr ? 10.0 : reading::to_float(*rate, "sensor.rate_hz");
  v.range_m = std::nullopt;
  if (const Json* range = member(d, "range_m"); range != nullptr && !range->is_null()) {
    // Stricter than rate_hz: text is not converted, so "12" is refused, and so is true, since a
    // boolean is not a number to the JSON library.
    if (!range->is_number()) {
      throw ContractReadError("sensor.range_m must be a number or null, got " + reading::shape_of(*range));
    }
    v.range_m = range->get<double>();
  }
  v.mount_offset = std::nullopt;
  // An empty value such as [] leaves the offset absent, while true or 5 is not empty and fails as
  // no array. The length is not checked: [1, 2] reads as two entries, which validation then
  // refuses.
  if (offset != nullptr && !is_empty_value(*offset)) {
    if (!offset->is_array()) {
      throw ContractReadError("sensor.mount_offset must be an array, got " + reading::shape_of(*offset));
    }
    std::vector<double> xyz;
    xyz.reserve(offset->size());
    for (const Json& entry : *offset) xyz.push_back(reading::to_float(entry, "sensor.mount_offset entry"));
    v.mount_offset = std::move(xyz);
  }
}

void to_json(Json& j, const ControllerSpec& v) { j = Json{{"path_tracking", nullable(v.path_tracking)}}; }

void from_json(const Json& j, ControllerSpec& v) {
  const Json d = reading::object_or_empty(j, "stacks.controller");
  v.path_tracking = text_member(d, "path_tracking", std::nullopt, "stacks.controller.path_tracking");
}

void to_json(Json& j, const StacksSpec& v) {
  j = Json{{"localization", nullable(v.localization)},
           {"navigation", nullable(v.navigation)},
           {"manipulation", nullable(v.manipulation)},
           {"controller", v.controller}};
}

void from_json(const Json& j, StacksSpec& v) {
  const Json d = reading::object_or_empty(j, "stacks");
  v.localization = text_member(d, "localization", std::nullopt, "stacks.localization");
  v.navigation = text_member(d, "navigation", std::nullopt, "stacks.navigation");
  v.manipulation = text_member(d, "manipulation", std::nullopt, "stacks.manipulation");
  v.controller = sub_record<ControllerSpec>(d, "controller");
}

void to_json(Json& j, const TaskSpec& v) {
  j = Json{{"kind", nullable(v.kind)},
           {"world", nullable(v.world)},
           {"world_name", nullable(v.world_name)},
           {"success", nullable(v.success)},
           {"waypoints", v.waypoints}};
}

void from_json(const Json& j, TaskSpec& v) {
  const Json d = reading::object_or_empty(j, "task");
  v.kind = text_member(d, "kind", "goto", "task.kind");
  v.world = text_member(d, "world", "builtin", "task.world");
  v.world_name = text_member(d, "world_name", std::nullopt, "task.world_name");
  // The defaults "goto" and "" read without complaint but do not validate together, so a mission
  // has to describe its success or choose "custom".
  v.success = text_member(d, "success", "", "task.success");
  v.waypoints.clear();
  if (const Json* points = member(d, "waypoints"); points != nullptr && !is_empty_value(*points)) {
    if (!points->is_array()) {
      throw ContractReadError("task.waypoints must be an array, got " + reading::shape_of(*points));
    }
    // Each entry is copied as JSON, so an integer coordinate is still an integer when the task is
    // written back.
    v.waypoints.assign(points->begin(), points->end());
  }
}

void to_json(Json& j, const TargetsSpec& v) { j = Json{{"distro", nullable(v.distro)}, {"sim", nullable(v.sim)}}; }

void from_json(const Json& j, TargetsSpec& v) {
  const Json d = reading::object_or_empty(j, "targets");
  v.distro = text_member(d, "distro", "humble", "targets.distro");
  v.sim = text_member(d, "sim", "gz", "targets.sim");
}

void to_json(Json& j, const MissionSpec& v) {
  j = Json{{"robot", v.robot}, {"sensors", v.sensors}, {"stacks", v.stacks},
           {"task", v.task},   {"targets", v.targets}, {"notes", nullable(v.notes)}};
}

void from_json(const Json& j, MissionSpec& v) {
  // The top level accepts no empty value in place of an object: null and [] fail here, though the
  // same values under "robot" or "stacks" read as defaults.
  const Json& d = reading::object(j, "mission");
  v.robot = sub_record<RobotSpec>(d, "robot");
  v.sensors.clear();
  if (const Json* sensors = member(d, "sensors"); sensors != nullptr && !is_empty_value(*sensors)) {
    if (!sensors->is_array()) {
      throw ContractReadError("sensors must be an array, got " + reading::shape_of(*sensors));
    }
    // A sensor that cannot be read throws out of the loop and ends the whole read. The order is
    // kept, and validation follows it when it looks for the first faulty sensor.
    for (const Json& sensor : *sensors) v.sensors.push_back(sensor.get<SensorSpec>());
  }
  v.stacks = sub_record<StacksSpec>(d, "stacks");
  v.task = sub_record<TaskSpec>(d, "task");
  v.targets = sub_record<TargetsSpec>(d, "targets");
  v.notes = text_member(d, "notes", "", "notes");
}

}  // namespace vantorel::ros2::schema
