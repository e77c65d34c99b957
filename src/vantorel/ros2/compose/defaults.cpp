/*
 * Holds the per-class dimension and drive tables and lays a mission's stated dimensions over a
 * copy of the class row.
 */
#include "vantorel/ros2/compose/defaults.h"

namespace vantorel::ros2::compose {

// The table is built on the first call, which C++ makes thread-safe for a local static, and is
// then shared by reference.
const Json& class_defaults() {
  static const Json table = [] {
    Json t = Json::object();
    t["arm"] = Json{{"dof", 6}, {"reach_m", 0.85}, {"payload_kg", 5.0}};
    t["drone"] = Json{{"n_rotors", 4}, {"rotor_arm_m", 0.25}, {"payload_kg", 1.5}};
    t["humanoid"] = Json{{"dof", 20}, {"height_m", 1.2}, {"payload_kg", 30.0}};
    t["ackermann"] = Json{{"wheelbase_m", 0.7}, {"track_m", 0.5}, {"wheel_radius_m", 0.12}};
    t["diff_drive"] = Json{{"wheelbase_m", 0.5}, {"track_m", 0.45}, {"wheel_radius_m", 0.1}};
    t["legged"] = Json{{"height_m", 0.4}, {"payload_kg", 5.0}};
    return t;
  }();
  return table;
}

const Json& class_drive() {
  static const Json table = Json{{"ackermann", "ackermann"}, {"diff_drive", "diff_drive"}, {"arm", "none"},
                                 {"drone", "none"},          {"humanoid", "none"},          {"legged", "none"}};
  return table;
}

Json defaults_for(std::string_view cls, const std::optional<Json>& stated) {
  const Json& table = class_defaults();
  const auto row = table.find(std::string(cls));
  Json out = row == table.end() ? Json::object() : *row;
  // Anything but an object, null included, counts as nothing stated.
  if (!stated || !stated->is_object()) return out;
  for (const auto& [key, value] : stated->items()) {
    // A stated n_rotors of 0 therefore leaves the drone's 4 in place, so a mission cannot set a
    // dimension to zero.
    if (py_truthy(value)) out[key] = value;
  }
  return out;
}

}  // namespace vantorel::ros2::compose
