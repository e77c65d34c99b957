/*
 * Builds the ros2_control text of a packaged URDF line by line, splices it into the document as
 * plain text, and tells from such a text which Gazebo control packages it loads. Generation keeps
 * the movable joints, resolves the simulator's plugin names and the parameters path, then writes
 * one entry per joint between a fixed head and tail. Injection wraps generation, and the package
 * lookup searches for the very plugin attribute that generation writes, so the two must spell it
 * alike.
 */
#include "vantorel/export/ros2/gazebo_config.h"

#include <map>

#include "vantorel/assemble/frames.h"
#include "vantorel/export/mimic.h"
#include "vantorel/export/text_lines.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/ros2/schema/sim_targets.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace {

// A joint held passive is simulated and read, never commanded. A mimic
// follower is tied to its leader by the "mimic" and "multiplier"
// parameters, which the Gazebo plugins on Humble read to move it after its
// leader (later releases read the URDF's own <mimic>); without them Gazebo
// leaves it where it stands. It keeps its command interfaces, which the
// plugins take for the mimic's own.
void append_joint_entry(std::vector<std::string>& lines, const models::JointPrediction& joint,
                        const std::map<std::string, MimicTie>& followers) {
  // The follower lookup takes the raw name and only the written attribute is escaped; an escaped
  // key would miss a name such as "a&b".
  const std::string name = assemble::joint_name(joint.child);
  lines.push_back("  <joint name=\"" + xml::escape_attribute(name) + "\">");
  if (const auto tie = followers.find(name); tie != followers.end()) {
    const std::vector<std::string> params = ros2_control_mimic_params(tie->second, "    ");
    lines.insert(lines.end(), params.begin(), params.end());
  }
  if (!joints::held_passive(joint)) {
    lines.emplace_back("    <command_interface name=\"position\"/>");
    lines.emplace_back("    <command_interface name=\"velocity\"/>");
  }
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

  // The fallback is evaluated on every call, even for a known simulator, so "classic" must have a
  // row in the table: dereferencing an empty optional is undefined.
  const ros2::schema::ControlPluginNames plugin =
      ros2::schema::control_plugin_names(sim).value_or(*ros2::schema::control_plugin_names("classic"));
  const std::string package = controllers_pkg && !controllers_pkg->empty() ? *controllers_pkg
                                                                           : std::string(robot_name) + "_description";
  const std::string controllers_yaml_param = "$(find " + package + ")/config/controllers.yaml";

  std::vector<std::string> lines;
  // Four head and six tail lines plus seven per joint, 31 for three joints; the two extra lines of
  // a follower may still make the vector grow.
  lines.reserve(10 + 7 * movable.size());
  lines.emplace_back(R"(<ros2_control name="GazeboSystem" type="system">)");
  lines.emplace_back("  <hardware>");
  lines.push_back("    <plugin>" + xml::escape_text(plugin.hardware_plugin) + "</plugin>");
  lines.emplace_back("  </hardware>");
  // Taken once from the whole list, not from the movable joints alone, and shared by all entries.
  const std::map<std::string, MimicTie> followers = mimic_followers(joints);
  for (const auto* joint : movable) append_joint_entry(lines, *joint, followers);
  lines.emplace_back("</ros2_control>");
  lines.emplace_back("<gazebo>");
  lines.push_back("  <plugin filename=\"" + xml::escape_attribute(plugin.plugin_filename) + "\" name=\"" +
                  xml::escape_attribute(plugin.plugin_name) + "\">");
  lines.push_back("    <parameters>" + xml::escape_text(controllers_yaml_param) + "</parameters>");
  lines.emplace_back("  </plugin>");
  lines.emplace_back("</gazebo>");
  return join_lines(lines);
}

std::vector<std::string> control_plugin_packages(std::string_view urdf_text) {
  std::vector<std::string> packages;
  for (const auto& [sim, package] : ros2::schema::GAZEBO_CONTROL_PLUGIN_PACKAGE) {
    const auto plugin = ros2::schema::control_plugin_names(sim);
    // The match needs the whole attribute, double quotes and escaping included, as
    // generate_ros2_control_block writes it.
    if (plugin && urdf_text.find("filename=\"" + xml::escape_attribute(plugin->plugin_filename) + "\"") !=
                      std::string_view::npos) {
      packages.emplace_back(package);
    }
  }
  return packages;
}

std::string inject_ros2_control(std::string_view urdf_text, const std::vector<models::JointPrediction>& joints,
                                std::string_view robot_name, std::string_view sim,
                                const std::optional<std::string>& controllers_pkg) {
  // Checked before anything is generated, so injecting twice leaves one block and a text that
  // brought its own keeps it.
  if (urdf_text.find("<ros2_control") != std::string_view::npos) return std::string(urdf_text);
  const std::string block = generate_ros2_control_block(joints, robot_name, sim, controllers_pkg);
  // An empty block is not handed on, since the splice puts a line feed after the block and would
  // alter the text.
  if (block.empty()) return std::string(urdf_text);
  return splice_before_robot_end(urdf_text, block);
}

}  // namespace vantorel::exporters
