#pragma once
// The generated reinforcement-learning scripts run by the system's python3
// against small stand-ins for the packages they import (Isaac Lab, pynput,
// ROS 2's rclpy and sensor_msgs), none of which is installed here. The
// stand-ins take the same arguments by name as the real ones, so a
// misspelled keyword or a missing name fails the run.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::test_support {

// The scaffold imported as a module, its articulation constant and its
// environment class looked up by name and the class instantiated.
struct ScaffoldImport {
  std::string error;  // python's error output when the import or a lookup failed
  // "usd_path", "prim_path" (the constant's), "mass", "operation",
  // "static_friction", "dynamic_friction", "restitution", "num_buckets"
  // (the events' parameters, tuples as arrays), "env_cfg" (the class
  // derives from ManagerBasedRLEnvCfg and holds EventCfg, ObservationsCfg
  // and RewardsCfg instances), "joints" (the movable-joint comment's list,
  // read by ast.literal_eval).
  Json facts;
};
ScaffoldImport import_scaffold(const std::filesystem::path& env_cfg, const std::string& cfg_name,
                               const std::string& class_name);

enum class TeleopBackend {
  Stdout,      // rclpy cannot be imported: the driver prints "targets" lines
  Ros2,        // a stand-in rclpy that refuses node names ROS 2 refuses
  NoKeyboard,  // pynput cannot be imported
};

struct TeleopRun {
  int exit_code = -1;
  std::string out;
  std::string err;
  // Each "targets {...}" line's object (Stdout), or each published message
  // as {"name": [...], "position": [...]} (Ros2).
  std::vector<Json> targets;
  std::string node_name;  // Ros2: the name the node was created with
};

// Runs the driver with key presses `keys` (one-character strings, or
// "<shift>" for a special key that is not Esc), then Esc, each delivered on
// the listener's own thread.
TeleopRun run_teleop_driver(const std::filesystem::path& driver, const std::vector<std::string>& keys,
                            TeleopBackend backend = TeleopBackend::Stdout);

}  // namespace vantorel::test_support
