/*
 * Turns a robot name and its predicted joints into the text of a ROS 2 driver package and writes
 * it to disk. The generator checks the name, filters the movable joints into one ordered name
 * list, derives the package and class names, and passes these to one text builder per file; the
 * builders touch no files themselves. A joint's position in that list becomes its index in the
 * generated state and command vectors. The COLCON_IGNORE marker is settled last, from what the
 * ament index offers on this host.
 */
#include "vantorel/ros2/sim2real/hardware_stub.h"

#include <stdexcept>

#include "vantorel/export/escape.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/ament_index.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/escape.h"

namespace vantorel::ros2::sim2real {
namespace {

using models::JointKind;

// A fixed address that can never be delivered.
constexpr const char* kMaintainerEmail = "maintainer@example.invalid";

// Ends each item with a newline, the last one too, so blocks from several calls can be joined as
// they are and an empty item gives a blank line.
std::string lines(std::initializer_list<std::string> items) {
  std::string out;
  for (const auto& line : items) {
    out += line;
    out += '\n';
  }
  return out;
}

// The plugin attribute has to stay pkg + ".xml", the name under which the generator writes the
// plugin description and the CMake file installs it.
std::string package_xml(const std::string& pkg, const std::string& robot_name) {
  const std::string name = xml::escape_text(pkg);
  return lines({"<?xml version=\"1.0\"?>", "<package format=\"3\">", "  <name>" + name + "</name>",
                "  <version>0.0.1</version>",
                "  <description>Real hardware_interface::SystemInterface driver stub for " +
                    xml::escape_text(robot_name) +
                    " (vantorel sim2real bridge). Fill in read()/write() with the actual motor driver I/O before "
                    "running on real hardware.</description>",
                std::string("  <maintainer email=\"") + kMaintainerEmail + "\">vantorel</maintainer>",
                "  <license>TODO</license>", "", "  <buildtool_depend>ament_cmake</buildtool_depend>", "",
                "  <depend>hardware_interface</depend>", "  <depend>pluginlib</depend>", "  <depend>rclcpp</depend>",
                "  <depend>rclcpp_lifecycle</depend>", "", "  <export>", "    <build_type>ament_cmake</build_type>",
                "    <hardware_interface plugin=\"" + xml::escape_attribute(pkg + ".xml") + "\"/>", "  </export>",
                "</package>"});
}

// The library target, its source file and the package share one name, and the target must also
// match the library path in the plugin description. The XML is registered under
// hardware_interface, the package of the base class, because pluginlib looks plugins up by that
// package. ${PROJECT_NAME} is left for CMake to expand.
std::string cmakelists(const std::string& pkg) {
  // An identifier needs no CMake quoting; the robot name was checked.
  return lines({"cmake_minimum_required(VERSION 3.8)", "project(" + pkg + ")", "",
                "find_package(ament_cmake REQUIRED)", "find_package(hardware_interface REQUIRED)",
                "find_package(pluginlib REQUIRED)", "find_package(rclcpp REQUIRED)",
                "find_package(rclcpp_lifecycle REQUIRED)", "", "add_library(" + pkg + " SHARED src/" + pkg + ".cpp)",
                "target_include_directories(" + pkg + " PRIVATE include)",
                "ament_target_dependencies(" + pkg + " hardware_interface pluginlib rclcpp rclcpp_lifecycle)", "",
                "pluginlib_export_plugin_description_file(hardware_interface " + pkg + ".xml)", "",
                "install(TARGETS " + pkg + " DESTINATION lib)", "install(DIRECTORY include/ DESTINATION include)",
                "install(FILES " + pkg + ".xml DESTINATION share/${PROJECT_NAME})", "",
                "ament_export_libraries(" + pkg + ")", "ament_export_include_directories(include)",
                "ament_export_dependencies(hardware_interface pluginlib rclcpp rclcpp_lifecycle)", "ament_package()"});
}

// The name with a slash is what a robot description puts in its plugin element; the type with
// colons is the C++ class and must match the one in PLUGINLIB_EXPORT_CLASS. For rover these are
// rover_hardware/RoverHardware and rover_hardware::RoverHardware.
std::string plugin_xml(const std::string& pkg, const std::string& robot_name, const std::string& class_name) {
  const std::string plugin = xml::escape_attribute(pkg + "/" + class_name);
  const std::string type = xml::escape_attribute(pkg + "::" + class_name);
  return lines({"<library path=\"" + xml::escape_attribute(pkg) + "\">",
                "  <class name=\"" + plugin + "\" type=\"" + type +
                    "\" base_class_type=\"hardware_interface::SystemInterface\">",
                "    <description>Real hardware driver for " + xml::escape_text(robot_name) +
                    " -- fill in read()/write() before use.</description>",
                "  </class>", "</library>"});
}

std::string header(const std::string& pkg, const std::string& class_name, const std::vector<std::string>& joints) {
  // Package and class together make the guard, e.g. ROVER_HARDWARE__ROVERHARDWARE_HPP_. The
  // generator has checked the robot name by now, so the result is a valid macro name.
  const std::string guard = util::ascii_upper(pkg) + "__" + util::ascii_upper(class_name) + "_HPP_";
  std::string list;
  for (const auto& name : joints) {
    if (!list.empty()) list += ", ";
    // Escaped as in a literal, so a line break in a name cannot end the
    // comment and start code.
    list += exporters::cpp_string_body(name);
  }
  if (list.empty()) list = "(none)";
  // The four vectors are declared without sizes; on_init in the generated source sizes them. The
  // method signatures must stay in step with the definitions that source() writes.
  return lines({"#ifndef " + guard, "#define " + guard, "", "#include <string>", "#include <vector>", "",
                "#include \"hardware_interface/system_interface.hpp\"", "#include \"hardware_interface/handle.hpp\"",
                "#include \"rclcpp/macros.hpp\"", "", "namespace " + pkg + " {", "",
                "// Auto-generated skeleton (vantorel sim2real bridge). Same joint",
                "// list as the sim <ros2_control> block (gazebo_config) -- " + std::to_string(joints.size()),
                "// movable joint(s): " + list + ".",
                "// TODO before running on real hardware: wire read()/write() in the .cpp to",
                "// your actual motor driver / bus (CAN, serial, EtherCAT, ...).",
                "class " + class_name + " : public hardware_interface::SystemInterface", "{", "public:",
                "  RCLCPP_SHARED_PTR_DEFINITIONS(" + class_name + ")", "",
                "  hardware_interface::CallbackReturn on_init(const hardware_interface::HardwareInfo & info) override;",
                "  std::vector<hardware_interface::StateInterface> export_state_interfaces() override;",
                "  std::vector<hardware_interface::CommandInterface> export_command_interfaces() override;",
                "  hardware_interface::return_type read(const rclcpp::Time & time, const rclcpp::Duration & period) "
                "override;",
                "  hardware_interface::return_type write(const rclcpp::Time & time, const rclcpp::Duration & period) "
                "override;",
                "", "private:", "  std::vector<double> position_states_;", "  std::vector<double> velocity_states_;",
                "  std::vector<double> position_commands_;", "  std::vector<double> velocity_commands_;", "};", "",
                "}  // namespace " + pkg, "", "#endif  // " + guard});
}

// Writes two registrations per joint, position then velocity, both with the joint's index. The
// stem picks the vectors: states_ gives &position_states_[0] and &velocity_states_[0] for the
// first joint. Both calls need the same joint order, or a joint's command would sit at another
// index than its state.
std::string interface_lines(const std::string& list, const std::string& stem, const std::vector<std::string>& joints) {
  // Without joints a blank line takes the place of the registrations, and the generated function
  // returns an empty vector.
  if (joints.empty()) return "\n";
  std::string out;
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const std::string name = "\"" + exporters::cpp_string_body(joints[i]) + "\"";
    const std::string index = std::to_string(i);
    out += "    " + list + ".emplace_back(" + name + ", hardware_interface::HW_IF_POSITION, &position_" + stem + "[" +
           index + "]);\n";
    out += "    " + list + ".emplace_back(" + name + ", hardware_interface::HW_IF_VELOCITY, &velocity_" + stem + "[" +
           index + "]);\n";
  }
  return out;
}

// The generated on_init fills the four vectors before the export methods take addresses of their
// elements. The exported handles keep those raw pointers, so the vectors must not be resized
// afterwards: the storage could move and leave the handles pointing at freed memory.
std::string source(const std::string& pkg, const std::string& class_name, const std::vector<std::string>& joints) {
  const std::string n = std::to_string(joints.size());
  std::string out = lines({"#include \"" + pkg + "/" + pkg + ".hpp\"", "", "#include \"pluginlib/class_list_macros.hpp\"",
                           "", "namespace " + pkg + " {", "",
                           "hardware_interface::CallbackReturn " + class_name +
                               "::on_init(const hardware_interface::HardwareInfo & info)",
                           "{",
                           "  if (hardware_interface::SystemInterface::on_init(info) != "
                           "hardware_interface::CallbackReturn::SUCCESS) {",
                           "    return hardware_interface::CallbackReturn::ERROR;", "  }",
                           "  position_states_.assign(" + n + ", 0.0);", "  velocity_states_.assign(" + n + ", 0.0);",
                           "  position_commands_.assign(" + n + ", 0.0);", "  velocity_commands_.assign(" + n + ", 0.0);",
                           "  // TODO: open the real motor bus/driver here (CAN, serial, EtherCAT, ...).",
                           "  return hardware_interface::CallbackReturn::SUCCESS;", "}", "",
                           "std::vector<hardware_interface::StateInterface> " + class_name + "::export_state_interfaces()",
                           "{", "  std::vector<hardware_interface::StateInterface> state_interfaces;"});
  out += interface_lines("state_interfaces", "states_", joints);
  out += lines({"  return state_interfaces;", "}", "",
                "std::vector<hardware_interface::CommandInterface> " + class_name + "::export_command_interfaces()", "{",
                "  std::vector<hardware_interface::CommandInterface> command_interfaces;"});
  out += interface_lines("command_interfaces", "commands_", joints);
  // PLUGINLIB_EXPORT_CLASS stands outside the namespace and so needs the qualified class name;
  // without it pluginlib could not create the driver from the loaded library.
  out += lines({"  return command_interfaces;", "}", "",
                "hardware_interface::return_type " + class_name +
                    "::read(const rclcpp::Time & /*time*/, const rclcpp::Duration & /*period*/)",
                "{", "  // TODO: read real encoder/sensor feedback into position_states_/velocity_states_.",
                "  return hardware_interface::return_type::OK;", "}", "",
                "hardware_interface::return_type " + class_name +
                    "::write(const rclcpp::Time & /*time*/, const rclcpp::Duration & /*period*/)",
                "{", "  // TODO: send position_commands_/velocity_commands_ to the real motor driver.",
                "  return hardware_interface::return_type::OK;", "}", "", "}  // namespace " + pkg, "",
                "PLUGINLIB_EXPORT_CLASS(" + pkg + "::" + class_name + ", hardware_interface::SystemInterface)"});
  return out;
}

// Keeps the marker in step with this host: written when a build package is
// missing, removed when all are there again, never a user's own marker.
void mark_buildability(const std::filesystem::path& root) {
  std::vector<std::string> missing;
  for (const auto& name : kStubBuildPackages) {
    if (!util::ament_package_share(name)) missing.push_back(name);
  }
  const std::filesystem::path marker = root / "COLCON_IGNORE";
  std::error_code ec;
  // With the error-code overload a failed lookup counts as no marker instead of throwing.
  const bool present = std::filesystem::exists(marker, ec);
  // rfind from position 0 is a starts-with test; the file is read only when it was found.
  const bool ours = present && util::read_text_file(marker).rfind(kColconIgnoreHeader, 0) == 0;
  if (missing.empty()) {
    if (ours) std::filesystem::remove(marker);
    return;
  }
  // A user's marker stays as it is; one of ours is written again, so that its list of packages
  // matches this run.
  if (present && !ours) return;
  std::string names;
  for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
  util::write_text_file(marker, std::string(kColconIgnoreHeader) +
                                    "no ROS 2 headers on this host (not in the ament index: " + names +
                                    "). Delete this file once ROS 2 is installed to build the driver.\n");
}

}  // namespace

// Splits at '_' after turning '-' into '_', drops empty pieces, and joins the rest with a capital
// first letter and the remainder in lower case: bot5_ARM gives Bot5 and Arm, so Bot5ArmHardware.
// Names such as a_b and a__b share the class name ABHardware, but their package names, and so
// their namespaces, still differ.
std::string hardware_class_name(const std::string& robot_name) {
  std::string name = robot_name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  std::string out;
  std::size_t start = 0;
  // The bound is <= because a trailing '_' leaves start at the size, where substr is still valid
  // and yields an empty piece. When no '_' is left, find gives npos, which min cuts to the size;
  // start then becomes size + 1 and the loop ends.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('_', start), name.size());
    const std::string piece = name.substr(start, end - start);
    if (!piece.empty()) out += util::ascii_upper(piece.substr(0, 1)) + util::ascii_lower(piece.substr(1));
    start = end + 1;
  }
  return out + "Hardware";
}

std::filesystem::path generate_hardware_interface_stub(const std::string& robot_name,
                                                       const std::vector<models::JointPrediction>& joints,
                                                       const std::filesystem::path& src_root) {
  // Checked before anything is created, so a refused name leaves no folders behind. The builders
  // rely on it: they put the name into CMake commands, a namespace and a class without escaping.
  if (!schema::is_identifier(robot_name)) {
    throw std::invalid_argument("robot name '" + robot_name +
                                "' must be one identifier (a letter, then letters, digits and '_'): it names the "
                                "driver's C++ namespace and class");
  }
  std::vector<std::string> names;
  for (const auto& joint : joints) {
    // Joints of other kinds get no index: for FIXED, REVOLUTE, PRISMATIC the list holds two names
    // and the revolute joint has index 0. Order and duplicates are kept, since position, not name,
    // ties a joint to its values.
    if (joint.kind == JointKind::REVOLUTE || joint.kind == JointKind::CONTINUOUS || joint.kind == JointKind::PRISMATIC) {
      names.push_back("j_" + joint.child);
    }
  }
  const std::string pkg = robot_name + "_hardware";
  const std::string class_name = hardware_class_name(robot_name);
  const std::filesystem::path root = util::contained_path(src_root, pkg);
  std::filesystem::create_directories(root / "include" / pkg);
  std::filesystem::create_directories(root / "src");
  util::write_text_file(root / "package.xml", package_xml(pkg, robot_name));
  util::write_text_file(root / "CMakeLists.txt", cmakelists(pkg));
  util::write_text_file(root / (pkg + ".xml"), plugin_xml(pkg, robot_name, class_name));
  util::write_text_file(root / "include" / pkg / (pkg + ".hpp"), header(pkg, class_name, names));
  util::write_text_file(root / "src" / (pkg + ".cpp"), source(pkg, class_name, names));
  // Decided anew on each call, so generating again after ROS 2 was installed lifts our marker.
  mark_buildability(root);
  return root;
}

// Looks only at whether the file exists, so a user's marker counts as well as ours; a lookup error
// reads as not ignored.
bool stub_is_ignored(const std::filesystem::path& package_root) {
  std::error_code ec;
  return std::filesystem::exists(package_root / "COLCON_IGNORE", ec);
}

}  // namespace vantorel::ros2::sim2real
