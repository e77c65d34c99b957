/*
 * Finds the rotors, airframe and mass of a URDF, sizes the motors for that mass and writes the
 * Gazebo plugins as XML text. One sizing feeds both the motor plugins and the controller's rotor
 * list, so the thrust that is simulated and the thrust the controller reckons with agree. Each
 * builder returns whole elements, which are joined and then spliced into the URDF, unless the text
 * already names the motor plugin.
 */
#include "vantorel/export/multirotor/gazebo.h"

#include <array>

#include "vantorel/export/text_lines.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace {

// Motor model, velocity control and odometry libraries of one simulator.
struct PluginLibs {
  std::string_view motor;
  std::string_view control;
  std::string_view odometry;
};

// The first row is also the fallback of plugin_libs, so reordering the rows changes what an
// unlisted simulator gets. The size has to match the rows: a larger one would add an empty key,
// which an empty `sim` would match.
constexpr std::array<std::pair<std::string_view, PluginLibs>, 2> kPluginLibs = {{
    {"gz",
     {"gz-sim-multicopter-motor-model-system", "gz-sim-multicopter-control-system",
      "gz-sim-odometry-publisher-system"}},
    {"fortress",
     {"ignition-gazebo-multicopter-motor-model-system", "ignition-gazebo-multicopter-control-system",
      "ignition-gazebo-odometry-publisher-system"}},
}};

// The match is exact and case-sensitive, so "Fortress" takes the "gz" row.
PluginLibs plugin_libs(std::string_view sim) {
  for (const auto& [key, libs] : kPluginLibs) {
    if (key == sim) return libs;
  }
  return kPluginLibs[0].second;
}

// A one-line element: indent, <tag>value</tag>; the value XML-escaped.
std::string value_line(int indent, std::string_view tag, std::string_view value) {
  // The tag is written as it stands, so it has to be a valid element name; only the value may be
  // free text.
  return std::string(indent, ' ') + "<" + std::string(tag) + ">" + xml::escape_text(value) + "</" + std::string(tag) + ">";
}

// Leaves the element open: the caller has to add kClosePlugin after the parameters.
std::string plugin_line(std::string_view filename, std::string_view name) {
  return "    <plugin filename=\"" + xml::escape_attribute(filename) + "\" name=\"" + xml::escape_attribute(name) + "\">";
}

// Without a `reference` attribute the element applies to the whole model and not to one link or
// joint.
const std::string kOpen = "  <gazebo>";
const std::string kClosePlugin = "    </plugin>";
const std::string kClose = "  </gazebo>";

// `i` is the rotor's place in the layout. The controller lists the rotors in the same order, so
// actuator number 2 is its third rotor entry; both lists have to keep that order.
std::string motor_plugin(std::string_view lib, const Rotor& r, int i, const MultirotorSizing& s,
                         std::string_view ns) {
  return join_lines({
      kOpen,
      plugin_line(lib, "gz::sim::systems::MulticopterMotorModel"),
      value_line(6, "robotNamespace", ns),
      value_line(6, "jointName", r.joint),
      value_line(6, "linkName", r.link),
      value_line(6, "turningDirection", r.turning()),
      value_line(6, "timeConstantUp", "0.0125"),
      value_line(6, "timeConstantDown", "0.025"),
      value_line(6, "maxRotVelocity", util::format_general(s.max_rot_velocity)),
      value_line(6, "motorConstant", util::format_general(s.motor_constant)),
      value_line(6, "momentConstant", util::format_general(s.moment_constant)),
      value_line(6, "commandSubTopic", "gazebo/command/motor_speed"),
      value_line(6, "actuator_number", std::to_string(i)),
      value_line(6, "rotorDragCoefficient", "8.06428e-05"),
      value_line(6, "rollingMomentCoefficient", "1e-06"),
      value_line(6, "motorSpeedPubTopic", "motor_speed/" + std::to_string(i)),
      value_line(6, "rotorVelocitySlowdownSim", "10"),
      value_line(6, "motorType", "velocity"),
      kClosePlugin,
      kClose,
  });
}

// The direction is a number here, 1 or -1, where the motor plugin writes "ccw" or "cw"; both come
// from the same rotor, so they can't disagree.
std::string rotor_entry(const Rotor& r, const MultirotorSizing& s) {
  return join_lines({
      "        <rotor>",
      value_line(10, "jointName", r.joint),
      value_line(10, "forceConstant", util::format_general(s.motor_constant)),
      value_line(10, "momentConstant", util::format_general(s.moment_constant)),
      value_line(10, "direction", std::to_string(r.direction)),
      "        </rotor>",
  });
}

std::string control_plugin(std::string_view lib, std::string_view base, const std::vector<Rotor>& rotors,
                           const MultirotorSizing& s, std::string_view ns) {
  std::vector<std::string> lines = {
      kOpen,
      plugin_line(lib, "gz::sim::systems::MulticopterVelocityControl"),
      value_line(6, "robotNamespace", ns),
      value_line(6, "commandSubTopic", "gazebo/command/twist"),
      value_line(6, "enableSubTopic", "enable"),
      value_line(6, "comLinkName", base),
      value_line(6, "velocityGain", "2.7 2.7 2.7"),
      value_line(6, "attitudeGain", "2 3 0.15"),
      value_line(6, "angularRateGain", "0.4 0.52 0.18"),
      value_line(6, "maximumLinearAcceleration", "2 2 2"),
      "      <rotorConfiguration>",
  };
  // An entry is several lines held in one string, which works because joining only puts line feeds
  // between the strings.
  for (const auto& rotor : rotors) lines.push_back(rotor_entry(rotor, s));
  lines.insert(lines.end(), {"      </rotorConfiguration>", kClosePlugin, kClose});
  return join_lines(lines);
}

std::string odometry_plugin(std::string_view lib, std::string_view base) {
  return join_lines({
      kOpen,
      plugin_line(lib, "gz::sim::systems::OdometryPublisher"),
      value_line(6, "odom_frame", "odom"),
      value_line(6, "robot_base_frame", base),
      value_line(6, "odom_publish_frequency", "50"),
      value_line(6, "dimensions", "3"),
      kClosePlugin,
      kClose,
  });
}

}  // namespace

std::pair<std::string, std::optional<MultirotorSizing>> generate_multirotor_gazebo_block(
    std::string_view urdf_text, const std::vector<models::JointPrediction>& joints, std::string_view robot_name,
    std::string_view sim, const FlightPluginOptions& options) {
  const RotorLayout layout = rotors_from_urdf(urdf_text, joints);
  // Written as a negated comparison so that a NaN mass is turned away too. The test has to come
  // before size_motors, which throws for no rotors or no positive mass.
  if (layout.rotors.empty() || layout.base_link.empty() || !(layout.mass > 0.0)) return {"", std::nullopt};
  const PluginLibs libs = plugin_libs(sim);
  const MultirotorSizing sizing =
      size_motors(layout.mass, static_cast<int>(layout.rotors.size()),
                  {.thrust_to_weight = options.thrust_to_weight, .max_rot_velocity = options.max_rot_velocity});
  std::vector<std::string> plugins;
  // The two extra places are for the controller and the odometry publisher.
  plugins.reserve(layout.rotors.size() + 2);
  for (std::size_t i = 0; i < layout.rotors.size(); ++i) {
    plugins.push_back(motor_plugin(libs.motor, layout.rotors[i], static_cast<int>(i), sizing, robot_name));
  }
  plugins.push_back(control_plugin(libs.control, layout.base_link, layout.rotors, sizing, robot_name));
  plugins.push_back(odometry_plugin(libs.odometry, layout.base_link));
  return {join_lines(plugins), sizing};
}

std::pair<std::string, std::optional<MultirotorSizing>> inject_multirotor_gazebo(
    std::string_view urdf_text, const std::vector<models::JointPrediction>& joints, std::string_view robot_name,
    std::string_view sim, const FlightPluginOptions& options) {
  // The generated motor plugins contain this word, so a second run leaves the text alone instead
  // of doubling the plugins. A missing sizing therefore means either that plugins were present or
  // that no multirotor was found.
  if (urdf_text.find("MulticopterMotorModel") != std::string_view::npos) return {std::string(urdf_text), std::nullopt};
  auto [block, sizing] = generate_multirotor_gazebo_block(urdf_text, joints, robot_name, sim, options);
  if (block.empty()) return {std::string(urdf_text), std::nullopt};
  return {splice_before_robot_end(urdf_text, block), sizing};
}

}  // namespace vantorel::exporters
