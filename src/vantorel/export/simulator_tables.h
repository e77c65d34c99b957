#pragma once
// Which ros2_control Gazebo plugin each simulator target loads. Read-only
// tables shared by the ros2_control block and, later, the ROS 2 workflow's
// planner; a target that is not listed has no entry and readers supply their
// own fallback.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace vantorel::exporters {

// Simulator target ("gz": Gazebo Sim, "classic": Gazebo Classic) to the name
// of its ros2_control plugin package.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> GAZEBO_CONTROL_PLUGIN_PACKAGE = {{
    {"gz", "gz_ros2_control"},
    {"classic", "gazebo_ros2_control"},
}};

// The hardware class and the Gazebo plugin of one target; "{pkg}" stands for
// the target's plugin package.
struct SimControlPlugin {
  std::string_view hardware_class;
  std::string_view plugin_filename;
  std::string_view plugin_name;
};

inline constexpr std::array<std::pair<std::string_view, SimControlPlugin>, 2> SIM_ROS2_CONTROL_PLUGINS = {{
    {"gz", {"GazeboSimSystem", "lib{pkg}-system.so", "gz_ros2_control::GazeboSimROS2ControlPlugin"}},
    {"classic", {"GazeboSystem", "lib{pkg}.so", "{pkg}"}},
}};

// The entry of `key` in one of the tables above, or nullopt.
template <typename Value, std::size_t N>
constexpr std::optional<Value> table_entry(const std::array<std::pair<std::string_view, Value>, N>& table,
                                           std::string_view key) {
  for (const auto& [k, v] : table) {
    if (k == key) return v;
  }
  return std::nullopt;
}

}  // namespace vantorel::exporters
