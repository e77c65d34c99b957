// The ros2_control block and the Gazebo plugin that loads the controllers,
// chosen by simulator target from the shared plugin tables.

#include <string>
#include <vector>

#include "vantorel/ros2/doctor/repair.h"
#include "vantorel/ros2/schema/sim_targets.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::doctor {

// Appends both blocks to `root` in place, without looking for existing ones, so it belongs on a
// tree that has none. The fallback lookup for "classic" is evaluated on every call, even when
// `sim` is listed, so the tables must keep that entry.
RepairAction inject_ros2_control(xml::Element& root, const std::vector<std::string>& joint_names, std::string_view sim,
                                 std::string_view robot_name, std::string_view controllers_pkg_suffix,
                                 std::size_t unnamed) {
  // A simulator the tables do not list gets Gazebo Classic's blocks.
  const ros2::schema::ControlPluginNames names =
      ros2::schema::control_plugin_names(sim).value_or(*ros2::schema::control_plugin_names("classic"));

  xml::Element& control = xml::add_child(root, "ros2_control", {{"name", "DoctorRepairedSystem"}, {"type", "system"}});
  xml::Element& hardware = xml::add_child(control, "hardware");
  xml::add_child(hardware, "plugin", names.hardware_plugin);
  // An empty list leaves a block with hardware but no joints. Names are written as given, and a
  // repeated name yields a repeated entry.
  for (const std::string& name : joint_names) {
    xml::Element& joint = xml::add_child(control, "joint", {{"name", name}});
    xml::add_child(joint, "command_interface", {{"name", "position"}});
    xml::add_child(joint, "command_interface", {{"name", "velocity"}});
    xml::add_child(joint, "state_interface", {{"name", "position"}});
    xml::add_child(joint, "state_interface", {{"name", "velocity"}});
    xml::add_child(joint, "state_interface", {{"name", "effort"}});
  }
  // The control block is finished before root gets another child, so its reference is not used
  // after root's child list grows. The same order holds for hardware and the joints.
  xml::Element& gazebo = xml::add_child(root, "gazebo");
  xml::Element& plugin = xml::add_child(
      gazebo, "plugin",
      {{"filename", names.plugin_filename}, {"name", names.plugin_name}});
  // The find expression is written unexpanded: robot "arm" with suffix "control" gives $(find
  // arm_control)/config/controllers.yaml.
  xml::add_child(plugin, "parameters",
                 "$(find " + std::string(robot_name) + "_" + std::string(controllers_pkg_suffix) +
                     ")/config/controllers.yaml");

  std::string detail = "injected <ros2_control> for " + std::to_string(joint_names.size()) + " joint(s) (" + names.package + ")";
  // The count only feeds the message; nothing is added to the tree for these joints.
  if (unnamed > 0) {
    detail += "; " + std::to_string(unnamed) + " movable joint(s) without a name left out (a <joint> entry needs one)";
  }
  return {std::string(ROBOT_TARGET), "add_ros2_control", true, std::move(detail)};
}

}  // namespace vantorel::ros2::doctor
