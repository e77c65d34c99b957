// The ros2_control block and the Gazebo plugin that loads the controllers,
// chosen by simulator target from the shared plugin tables.

#include <string>
#include <vector>

#include "vantorel/export/simulator_tables.h"
#include "vantorel/ros2/doctor/repair.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::doctor {
namespace {

std::string with_package(std::string_view pattern, std::string_view package) {
  std::string out(pattern);
  for (std::size_t at = out.find("{pkg}"); at != std::string::npos; at = out.find("{pkg}", at + package.size())) {
    out.replace(at, 5, package);
  }
  return out;
}

}  // namespace

RepairAction inject_ros2_control(xml::Element& root, const std::vector<std::string>& joint_names, std::string_view sim,
                                 std::string_view robot_name, std::string_view controllers_pkg_suffix,
                                 std::size_t unnamed) {
  const std::string package(
      exporters::table_entry(exporters::GAZEBO_CONTROL_PLUGIN_PACKAGE, sim).value_or("gazebo_ros2_control"));
  const exporters::SimControlPlugin spec =
      exporters::table_entry(exporters::SIM_ROS2_CONTROL_PLUGINS, sim)
          .value_or(*exporters::table_entry(exporters::SIM_ROS2_CONTROL_PLUGINS, "classic"));

  xml::Element& control = xml::add_child(root, "ros2_control", {{"name", "DoctorRepairedSystem"}, {"type", "system"}});
  xml::Element& hardware = xml::add_child(control, "hardware");
  xml::add_child(hardware, "plugin", package + "/" + std::string(spec.hardware_class));
  for (const std::string& name : joint_names) {
    xml::Element& joint = xml::add_child(control, "joint", {{"name", name}});
    xml::add_child(joint, "command_interface", {{"name", "position"}});
    xml::add_child(joint, "command_interface", {{"name", "velocity"}});
    xml::add_child(joint, "state_interface", {{"name", "position"}});
    xml::add_child(joint, "state_interface", {{"name", "velocity"}});
    xml::add_child(joint, "state_interface", {{"name", "effort"}});
  }
  xml::Element& gazebo = xml::add_child(root, "gazebo");
  xml::Element& plugin = xml::add_child(
      gazebo, "plugin",
      {{"filename", with_package(spec.plugin_filename, package)}, {"name", with_package(spec.plugin_name, package)}});
  xml::add_child(plugin, "parameters",
                 "$(find " + std::string(robot_name) + "_" + std::string(controllers_pkg_suffix) +
                     ")/config/controllers.yaml");

  std::string detail = "injected <ros2_control> for " + std::to_string(joint_names.size()) + " joint(s) (" + package + ")";
  if (unnamed > 0) {
    detail += "; " + std::to_string(unnamed) + " movable joint(s) without a name left out (a <joint> entry needs one)";
  }
  return {std::string(ROBOT_TARGET), "add_ros2_control", true, std::move(detail)};
}

}  // namespace vantorel::ros2::doctor
