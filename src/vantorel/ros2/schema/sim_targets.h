#pragma once
// The one distribution-pinned source of the package and plugin names that
// tie generated files to a simulator. A target is a (distro, sim) pair of
// DISTROS and SIMS; resolve_sim_packages is the one point at which a target
// is admitted, so nothing obtains package names for a pair the registry does
// not declare supported. The tables are fixed for the life of the process.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::ros2::schema {

// The simulator-integration packages of one supported target.
struct SimTargetPackages {
  std::string distro;                     // as asked
  std::string sim;                        // as asked
  std::string sim_pkg;                    // integrates the simulator with ROS 2, carries the spawn executable
  std::optional<std::string> bridge_pkg;  // simulator topics to ROS 2; none for Gazebo Classic
  std::string spawn_executable;           // in sim_pkg: inserts the robot into a running simulation
  std::string launch_pkg;                 // launches the simulator
  bool operator==(const SimTargetPackages&) const = default;
};

// The package set of a supported target. Throws SchemaValidationError
// "unsupported (distro='<d>', sim='<s>') combination — known targets: [...]"
// for a pair declared unsupported and for an unlisted one alike; the
// comparison is exact and case-sensitive.
SimTargetPackages resolve_sim_packages(std::string_view distro, std::string_view sim);

// Every supported target, ascending by distro, then sim.
std::vector<std::pair<std::string, std::string>> supported_targets();

// The packages every generated control package depends on, in order.
inline constexpr std::array<std::string_view, 5> CONTROL_PACKAGES = {
    "ros2_control", "ros2_controllers", "controller_manager", "joint_state_broadcaster", "robot_state_publisher"};

// Simulator to the package that provides its ros2_control Gazebo plugin.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> GAZEBO_CONTROL_PLUGIN_PACKAGE = {{
    {"gz", "gz_ros2_control"},
    {"classic", "gazebo_ros2_control"},
}};

// The names with which a robot description declares the ros2_control
// hardware and loads the Gazebo plugin; "{pkg}" stands for the same
// simulator's GAZEBO_CONTROL_PLUGIN_PACKAGE entry.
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

// The plugin names of one simulator as a description writes them: the
// hardware plugin "<pkg>/<hardware class>", the plugin file and the plugin
// name with "{pkg}" filled in.
struct ControlPluginNames {
  std::string package;
  std::string hardware_plugin;
  std::string plugin_filename;
  std::string plugin_name;
  bool operator==(const ControlPluginNames&) const = default;
};
// nullopt for a simulator the tables do not list.
std::optional<ControlPluginNames> control_plugin_names(std::string_view sim);

}  // namespace vantorel::ros2::schema
