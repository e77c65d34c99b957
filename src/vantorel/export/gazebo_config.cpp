#include "vantorel/export/gazebo_config.h"

#include "vantorel/assemble/frames.h"
#include "vantorel/export/simulator_tables.h"
#include "vantorel/export/template_fill.h"
#include "vantorel/export/text_lines.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace {

std::string replace_pkg(std::string_view templ, std::string_view pkg) {
  return fill_template(templ, {{"{pkg}", std::string(pkg)}});
}

void append_joint_entry(std::vector<std::string>& lines, const std::string& child) {
  lines.push_back("  <joint name=\"" + xml::escape(assemble::joint_name(child)) + "\">");
  lines.emplace_back("    <command_interface name=\"position\"/>");
  lines.emplace_back("    <command_interface name=\"velocity\"/>");
  lines.emplace_back("    <state_interface name=\"position\"/>");
  lines.emplace_back("    <state_interface name=\"velocity\"/>");
  lines.emplace_back("    <state_interface name=\"effort\"/>");
  lines.emplace_back("  </joint>");
}

}  // namespace

std::string generate_ros2_control_block(const std::vector<models::JointPrediction>& joints,
                                        std::string_view robot_name, std::string_view sim,
                                        const std::optional<std::string>& controllers_pkg) {
  std::vector<const models::JointPrediction*> movable;
  for (const auto& joint : joints) {
    if (is_movable(joint.kind)) movable.push_back(&joint);
  }
  if (movable.empty()) return "";

  const std::string_view plugin_pkg =
      table_entry(GAZEBO_CONTROL_PLUGIN_PACKAGE, sim).value_or("gazebo_ros2_control");
  const SimControlPlugin plugin = table_entry(SIM_ROS2_CONTROL_PLUGINS, sim)
                                      .value_or(*table_entry(SIM_ROS2_CONTROL_PLUGINS, "classic"));
  const std::string hardware_interface = std::string(plugin_pkg) + "/" + std::string(plugin.hardware_class);
  const std::string package = controllers_pkg && !controllers_pkg->empty() ? *controllers_pkg
                                                                           : std::string(robot_name) + "_description";
  const std::string controllers_yaml_param = "$(find " + package + ")/config/controllers.yaml";

  std::vector<std::string> lines;
  lines.reserve(10 + 7 * movable.size());
  lines.emplace_back(R"(<ros2_control name="GazeboSystem" type="system">)");
  lines.emplace_back("  <hardware>");
  lines.push_back("    <plugin>" + xml::escape(hardware_interface) + "</plugin>");
  lines.emplace_back("  </hardware>");
  for (const auto* joint : movable) append_joint_entry(lines, joint->child);
  lines.emplace_back("</ros2_control>");
  lines.emplace_back("<gazebo>");
  lines.push_back("  <plugin filename=\"" + xml::escape(replace_pkg(plugin.plugin_filename, plugin_pkg)) +
                  "\" name=\"" + xml::escape(replace_pkg(plugin.plugin_name, plugin_pkg)) + "\">");
  lines.push_back("    <parameters>" + xml::escape(controllers_yaml_param) + "</parameters>");
  lines.emplace_back("  </plugin>");
  lines.emplace_back("</gazebo>");
  return join_lines(lines);
}

std::string inject_ros2_control(std::string_view urdf_text, const std::vector<models::JointPrediction>& joints,
                                std::string_view robot_name, std::string_view sim,
                                const std::optional<std::string>& controllers_pkg) {
  if (urdf_text.find("<ros2_control") != std::string_view::npos) return std::string(urdf_text);
  const std::string block = generate_ros2_control_block(joints, robot_name, sim, controllers_pkg);
  if (block.empty()) return std::string(urdf_text);
  return splice_before_robot_end(urdf_text, block);
}

}  // namespace vantorel::exporters
