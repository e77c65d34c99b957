#pragma once
// A keyboard teleoperation rig for collecting demonstrations: every movable
// joint gets a pair of keys (decrease, increase) and a step of a fortieth of
// its travel, saved as "<robot>_teleop_map.json", and a self-contained
// driver "<robot>_teleop.py" turns key presses into joint position targets,
// published as ROS 2 JointState messages on "/joint_commands", or printed as
// "targets {...}" lines when rclpy cannot be imported. Key capture needs the
// `pynput` package; Esc ends the driver.
//
// The driver embeds its mapping as compact JSON in a raw string with every
// "'" written \u0027, so no joint name can end the literal; its node name
// keeps letters, digits and "_" only (ROS 2 refuses "-"); every target
// starts at 0.0 clamped into its joint's limits, and a joint without limits
// moves within the ones its URDF carries.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::rl {

inline constexpr std::string_view TELEOP_SCHEMA = "vantorel.rl.teleop/1";

struct TeleopMapping {
  std::string robot_name;
  // One entry per revolute, continuous or prismatic joint, in order:
  // "joint", "kind", "keys" {"decrease", "increase"}, "step" (6 decimals),
  // "limits" ([lower, upper], null for a continuous joint), "actuated".
  std::vector<Json> joints = {};

  // "schema", "robot_name", "note", "joints".
  Json to_dict() const;
};

// The key pairs, decrease key first; from the eleventh movable joint on they
// repeat from the start.
inline constexpr std::pair<char, char> kKeyPool[10] = {{'q', 'a'}, {'w', 's'}, {'e', 'd'}, {'r', 'f'}, {'t', 'g'},
                                                       {'y', 'h'}, {'u', 'j'}, {'i', 'k'}, {'o', 'l'}, {'p', ';'}};

// The mapping of `result`'s movable joints. A joint without limits (or a
// continuous one) travels over the limits the URDF is written with for it:
// [0, 0.1] m when prismatic, [-3.14159, 3.14159] otherwise; a travel below
// 0.0001 counts as 0.0001.
TeleopMapping build_teleop_mapping(const models::ConversionResult& result);

struct TeleopFiles {
  std::filesystem::path mapping;  // <out_dir>/<robot>_teleop_map.json
  std::filesystem::path driver;   // <out_dir>/<robot>_teleop.py
};

// The driver script for `mapping`, named after `robot_name`.
std::string teleop_driver(const std::string& robot_name, const TeleopMapping& mapping);

// The ROS 2 node name of the driver: `robot_name` with every character but
// ASCII letters, digits and "_" made "_", "_" in front of a leading digit,
// then "_teleop".
std::string teleop_node_name(const std::string& robot_name);

// Writes the mapping (indent 2) and then the driver into `out_dir` (created
// with its parents; existing files replaced). File names, docstring and node
// name follow result.robot_name, also when `mapping` (default: built from
// `result`) names another robot. Throws std::invalid_argument before writing
// for a file name outside `out_dir`; file-system errors propagate.
TeleopFiles export_teleop(const models::ConversionResult& result, const std::filesystem::path& out_dir,
                          const std::optional<TeleopMapping>& mapping = std::nullopt);

}  // namespace vantorel::rl
