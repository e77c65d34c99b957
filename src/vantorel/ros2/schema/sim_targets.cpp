/*
 * Looks up simulator package sets in a fixed table and builds control plugin names from the
 * templates in the header. A lookup that finds no supported row throws, and its message lists the
 * targets obtained from supported_targets, so the text follows the table. Plugin names take a
 * separate path that depends on the simulator alone and reports an unknown one with nullopt
 * instead of an exception.
 */
#include "vantorel/ros2/schema/sim_targets.h"

#include <algorithm>

#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::schema {
namespace {

struct TargetRow {
  std::string_view distro;
  std::string_view sim;
  // When false, the package columns are never read, so they can stay blank.
  bool supported;  // false: known and declared unsupported
  std::string_view sim_pkg;
  std::optional<std::string_view> bridge_pkg;
  std::string_view spawn_executable;
  std::string_view launch_pkg;
};

// The target table, read only through the two operations below, so that the
// supported list, the refusal and the portability report all follow it.
constexpr std::array<TargetRow, 4> kSimPackages = {{
    {"humble", "gz", true, "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim"},
    {"humble", "classic", true, "gazebo_ros", std::nullopt, "spawn_entity.py", "gazebo_ros"},
    {"jazzy", "gz", true, "ros_gz_sim", "ros_gz_bridge", "create", "ros_gz_sim"},
    {"jazzy", "classic", false, "", std::nullopt, "", ""},
}};

std::string targets_text() {
  std::string out = "[";
  bool first = true;
  for (const auto& [distro, sim] : supported_targets()) {
    out += (first ? "(" : ", (") + util::py_repr_str(distro) + ", " + util::py_repr_str(sim) + ")";
    first = false;
  }
  return out + "]";
}

// Replaces each "{pkg}" in one pass. With "lib{pkg}-system.so" the hit is at 3, so "lib" and the
// package are appended, and scanning resumes at 8 with "-system.so". Inserted text is not scanned
// again, and a template without the placeholder is copied unchanged.
std::string fill_pkg(std::string_view templ, std::string_view pkg) {
  std::string out;
  constexpr std::string_view kPlaceholder = "{pkg}";
  for (std::size_t at = 0;;) {
    const std::size_t hit = templ.find(kPlaceholder, at);
    out += templ.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at);
    if (hit == std::string_view::npos) return out;
    out += pkg;
    at = hit + kPlaceholder.size();
  }
}

}  // namespace

SimTargetPackages resolve_sim_packages(std::string_view distro, std::string_view sim) {
  for (const TargetRow& row : kSimPackages) {
    // An unsupported row is skipped, not refused on the spot, so it ends at the same throw as a
    // pair with no row.
    if (row.distro != distro || row.sim != sim || !row.supported) continue;
    return {std::string(distro),
            std::string(sim),
            std::string(row.sim_pkg),
            row.bridge_pkg ? std::optional<std::string>(*row.bridge_pkg) : std::nullopt,
            std::string(row.spawn_executable),
            std::string(row.launch_pkg)};
  }
  throw SchemaValidationError("unsupported (distro=" + util::py_repr_str(distro) + ", sim=" + util::py_repr_str(sim) +
                              ") combination \u2014 known targets: " + targets_text());
}

std::vector<std::pair<std::string, std::string>> supported_targets() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const TargetRow& row : kSimPackages) {
    if (row.supported) out.emplace_back(row.distro, row.sim);
  }
  // The table is not in sorted order: humble/gz stands before humble/classic, and the sort swaps
  // them.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<ControlPluginNames> control_plugin_names(std::string_view sim) {
  const auto package = table_entry(GAZEBO_CONTROL_PLUGIN_PACKAGE, sim);
  const auto plugin = table_entry(SIM_ROS2_CONTROL_PLUGINS, sim);
  // A simulator needs an entry in both tables; one alone gives nullopt.
  if (!package || !plugin) return std::nullopt;
  // hardware_class is joined as it stands, while the other two are templates. For classic, the
  // plugin name "{pkg}" becomes "gazebo_ros2_control".
  return ControlPluginNames{std::string(*package), std::string(*package) + "/" + std::string(plugin->hardware_class),
                            fill_pkg(plugin->plugin_filename, *package), fill_pkg(plugin->plugin_name, *package)};
}

}  // namespace vantorel::ros2::schema
