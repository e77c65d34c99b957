/*
 * Generates driver packages into a temporary folder and checks them against golden files, by
 * picked lines, by a g++ syntax check over small fake ROS headers, and by a colcon run on a marked
 * package. The fixture clears AMENT_PREFIX_PATH, so a test starts as on a host without ROS 2 and
 * its packages carry COLCON_IGNORE unless the test sets a prefix. The line indices used here count
 * from 0 and shift when a text builder gains or loses a line; the golden files then need the same
 * change.
 */
#include "vantorel/ros2/sim2real/hardware_stub.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_support/colcon_check.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/subprocess.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::sim2real {
namespace {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

JointPrediction joint(const std::string& child, JointKind kind) {
  return JointPrediction{.parent = "base_link", .child = child, .kind = kind};
}

// Splits at each newline and drops it, so index 0 is the first line. Text after the last newline
// would be lost, hence the check on the last character; the file must not be empty, as back()
// needs a character to read.
std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> out;
  std::string text = util::read_text_file(path);
  EXPECT_EQ(text.back(), '\n') << path;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// Stand-ins for the three ROS 2 packages' headers, only as much as the
// skeleton uses, so the compiler can check the generated source.
void write_fake_ros_headers(const test_support::TempDir& tmp) {
  // The base class declares the export, read and write methods pure virtual, and the skeleton
  // marks its own as override, so a generated signature that drifts from these stops the compile.
  // The handle header is included first because the base class names its types.
  tmp.write("inc/hardware_interface/system_interface.hpp", R"(#pragma once
#include <string>
#include <vector>
#include "hardware_interface/handle.hpp"
namespace hardware_interface {
struct HardwareInfo {};
enum class CallbackReturn { SUCCESS, ERROR };
enum class return_type { OK, ERROR };
}
namespace rclcpp { struct Time {}; struct Duration {}; }
namespace hardware_interface {
class SystemInterface {
 public:
  virtual ~SystemInterface() = default;
  virtual CallbackReturn on_init(const HardwareInfo&) { return CallbackReturn::SUCCESS; }
  virtual std::vector<StateInterface> export_state_interfaces() = 0;
  virtual std::vector<CommandInterface> export_command_interfaces() = 0;
  virtual return_type read(const rclcpp::Time&, const rclcpp::Duration&) = 0;
  virtual return_type write(const rclcpp::Time&, const rclcpp::Duration&) = 0;
};
}
)");
  // Both constructors take a double*, so the generated &position_states_[0] has to be the address
  // of a double.
  tmp.write("inc/hardware_interface/handle.hpp", R"(#pragma once
#include <string>
namespace hardware_interface {
constexpr char HW_IF_POSITION[] = "position";
constexpr char HW_IF_VELOCITY[] = "velocity";
struct StateInterface { StateInterface(const std::string&, const std::string&, double*) {} };
struct CommandInterface { CommandInterface(const std::string&, const std::string&, double*) {} };
}
)");
  tmp.write("inc/rclcpp/macros.hpp", "#pragma once\n#include <memory>\n#define RCLCPP_SHARED_PTR_DEFINITIONS(T) using SharedPtr = std::shared_ptr<T>;\n");
  // sizeof needs complete types, so a misspelt class in the export line fails to compile. The
  // macro brings its own semicolon, as the generated line has none.
  tmp.write("inc/pluginlib/class_list_macros.hpp",
            "#pragma once\n#define PLUGINLIB_EXPORT_CLASS(C, B) static_assert(sizeof(C) > 0 && sizeof(B) > 0);\n");
}

// Returns an empty string when g++ accepts the generated source, else its messages and the process
// outcome, which a failed comparison then prints. -fsyntax-only writes no object file and links
// nothing; -Werror makes a warning count as an error.
std::string compile_errors(const test_support::TempDir& tmp, const fs::path& package_root, const std::string& pkg) {
  const auto err = tmp.path() / "cc.err";
  const auto outcome = util::run_process(
      {.program = "g++",
       .args = {"-std=c++17", "-fsyntax-only", "-Wall", "-Werror", "-I", (tmp.path() / "inc").string(), "-I",
                (package_root / "include").string(), (package_root / "src" / (pkg + ".cpp")).string()},
       .stderr_file = err,
       .timeout_s = 120});
  return outcome.ok() ? "" : util::read_text_file(err) + outcome.describe();
}

class DriverStub : public ::testing::Test {
 protected:
  test_support::TempDir tmp;
  // No ROS 2 on the lookup path unless a test puts it there.
  test_support::ScopedEnv ament{"AMENT_PREFIX_PATH", std::nullopt};
};

TEST_F(DriverStub, ClassNamesFollowTheRobotName) {
  // The cases cover both separators, letters lowered after the first (ARM to Arm), and the empty
  // pieces from doubled, leading and trailing underscores, which add nothing.
  const std::pair<const char*, const char*> cases[] = {{"rover", "RoverHardware"},
                                                       {"my-rover_x", "MyRoverXHardware"},
                                                       {"bot5_ARM", "Bot5ArmHardware"},
                                                       {"a__b", "ABHardware"},
                                                       {"_lead_", "LeadHardware"}};
  for (const auto& [robot, expected] : cases) EXPECT_EQ(hardware_class_name(robot), expected) << robot;
}

TEST_F(DriverStub, RoverPackageHasItsFiveFilesAndOnlyTheMovableJoints) {
  // Fixed a and spherical d sit among the movable joints, so b, c and e must get the indices 0, 1
  // and 2, not their places 1, 2 and 4 in the input.
  const auto root = generate_hardware_interface_stub(
      "rover",
      {joint("a", JointKind::FIXED), joint("b", JointKind::REVOLUTE), joint("c", JointKind::PRISMATIC),
       joint("d", JointKind::SPHERICAL), joint("e", JointKind::CONTINUOUS)},
      tmp.path() / "ws" / "src");
  EXPECT_EQ(root, tmp.path() / "ws" / "src" / "rover_hardware");
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  // Directory iteration has no fixed order. Sorted by byte, capitals come before small letters, so
  // CMakeLists.txt and COLCON_IGNORE lead.
  std::sort(files.begin(), files.end());
  // No ROS 2 here: the marker keeps colcon away from a package it cannot build.
  EXPECT_EQ(files, (std::vector<std::string>{"CMakeLists.txt", "COLCON_IGNORE", "include/rover_hardware/rover_hardware.hpp",
                                             "package.xml", "rover_hardware.xml", "src/rover_hardware.cpp"}));

  // Byte for byte as reviewed against the file tables once.
  const fs::path golden = test_support::source_dir() / "src/vantorel/ros2/sim2real/testdata";
  const std::pair<const char*, const char*> goldens[] = {
      {"package.xml", "package.xml.golden"},
      {"CMakeLists.txt", "CMakeLists.txt.golden"},
      {"rover_hardware.xml", "rover_hardware.xml.golden"},
      {"include/rover_hardware/rover_hardware.hpp", "rover_hardware.hpp.golden"},
      {"src/rover_hardware.cpp", "rover_hardware.cpp.golden"}};
  for (const auto& [written, expected] : goldens) {
    EXPECT_EQ(util::read_text_file(root / written), util::read_text_file(golden / expected)) << written;
  }

  const auto header = file_lines(root / "include/rover_hardware/rover_hardware.hpp");
  // ASSERT, not EXPECT: with fewer lines the indexing below would run past the end of the vector.
  ASSERT_EQ(header.size(), 38u);
  EXPECT_EQ(header[0], "#ifndef ROVER_HARDWARE__ROVERHARDWARE_HPP_");
  EXPECT_EQ(header[13], "// list as the sim <ros2_control> block (gazebo_config) -- 3");
  EXPECT_EQ(header[14], "// movable joint(s): j_b, j_c, j_e.");
  EXPECT_EQ(header[17], "class RoverHardware : public hardware_interface::SystemInterface");
  EXPECT_EQ(header[35], "}  // namespace rover_hardware");
  EXPECT_EQ(header[37], "#endif  // ROVER_HARDWARE__ROVERHARDWARE_HPP_");

  const auto source = file_lines(root / "src/rover_hardware.cpp");
  // Indices 0 to 21 hold the includes, on_init and the head of export_state_interfaces; the two
  // lines for each of the three joints follow at 22 to 27.
  const std::vector<std::string> states(source.begin() + 22, source.begin() + 28);
  EXPECT_EQ(states, (std::vector<std::string>{
                        "    state_interfaces.emplace_back(\"j_b\", hardware_interface::HW_IF_POSITION, &position_states_[0]);",
                        "    state_interfaces.emplace_back(\"j_b\", hardware_interface::HW_IF_VELOCITY, &velocity_states_[0]);",
                        "    state_interfaces.emplace_back(\"j_c\", hardware_interface::HW_IF_POSITION, &position_states_[1]);",
                        "    state_interfaces.emplace_back(\"j_c\", hardware_interface::HW_IF_VELOCITY, &velocity_states_[1]);",
                        "    state_interfaces.emplace_back(\"j_e\", hardware_interface::HW_IF_POSITION, &position_states_[2]);",
                        "    state_interfaces.emplace_back(\"j_e\", hardware_interface::HW_IF_VELOCITY, &velocity_states_[2]);"}));
  EXPECT_EQ(source[11], "  position_states_.assign(3, 0.0);");
  EXPECT_EQ(source.back(), "PLUGINLIB_EXPORT_CLASS(rover_hardware::RoverHardware, hardware_interface::SystemInterface)");
  // 46 fixed lines plus two state and two command registrations for each of the 3 joints: 46 + 12
  // = 58.
  EXPECT_EQ(source.size(), 58u);

  EXPECT_EQ(util::read_text_file(root / "rover_hardware.xml"),
            "<library path=\"rover_hardware\">\n"
            "  <class name=\"rover_hardware/RoverHardware\" type=\"rover_hardware::RoverHardware\" "
            "base_class_type=\"hardware_interface::SystemInterface\">\n"
            "    <description>Real hardware driver for rover -- fill in read()/write() before use.</description>\n"
            "  </class>\n"
            "</library>\n");
  const auto manifest = file_lines(root / "package.xml");
  ASSERT_EQ(manifest.size(), 20u);
  EXPECT_EQ(manifest[0], "<?xml version=\"1.0\"?>");
  EXPECT_EQ(manifest[17], "    <hardware_interface plugin=\"rover_hardware.xml\"/>");
  const auto parsed = xml::parse(util::read_text_file(root / "package.xml"));
  EXPECT_EQ(parsed.find("name")->text, "rover_hardware");
  const auto cmake = file_lines(root / "CMakeLists.txt");
  ASSERT_EQ(cmake.size(), 23u);
  EXPECT_EQ(cmake[9], "add_library(rover_hardware SHARED src/rover_hardware.cpp)");

  write_fake_ros_headers(tmp);
  EXPECT_EQ(compile_errors(tmp, root, "rover_hardware"), "");
}

TEST_F(DriverStub, NoMovableJointStillWritesABuildablePackage) {
  const auto root = generate_hardware_interface_stub("arm", {joint("plate", JointKind::FIXED)}, tmp.path() / "src");
  const auto header = file_lines(root / "include/arm_hardware/arm_hardware.hpp");
  EXPECT_EQ(header[13], "// list as the sim <ros2_control> block (gazebo_config) -- 0");
  EXPECT_EQ(header[14], "// movable joint(s): (none).");
  const auto source = file_lines(root / "src/arm_hardware.cpp");
  EXPECT_EQ(source[11], "  position_states_.assign(0, 0.0);");
  // The blank line takes the place of the registrations. The command part's blank line comes at
  // 29, seven further on: return, closing brace, blank, signature, opening brace and vector lie
  // between.
  EXPECT_EQ(source[22], "");
  EXPECT_EQ(source[23], "  return state_interfaces;");
  EXPECT_EQ(source[29], "");
  EXPECT_EQ(source[30], "  return command_interfaces;");
  write_fake_ros_headers(tmp);
  EXPECT_EQ(compile_errors(tmp, root, "arm_hardware"), "");
}

// A link name is outside input: quotes, a line break or a comment opener in
// it must stay inside the literal or comment that holds it.
TEST_F(DriverStub, HostileJointNamesStayInsideTheirLiterals) {
  // Position in the input decides the index: the quoted name gets 0, the name with a line break 1,
  // and the equal pair 2 and 3.
  const auto root = generate_hardware_interface_stub(
      "rover",
      {joint("x\"); std::abort(); //", JointKind::REVOLUTE), joint("two\nlines */ int evil;", JointKind::PRISMATIC),
       joint("Link-1.A", JointKind::CONTINUOUS), joint("Link-1.A", JointKind::CONTINUOUS)},
      tmp.path() / "src");
  const std::string source = util::read_text_file(root / "src/rover_hardware.cpp");
  // The quote in the name comes out with a backslash before it and so does not close the literal;
  // the abort call stays text.
  EXPECT_NE(source.find("emplace_back(\"j_x\\\"); std::abort(); //\", hardware_interface::HW_IF_POSITION, "
                        "&position_states_[0]);"),
            std::string::npos);
  // Same names, each its own index.
  EXPECT_NE(source.find("\"j_Link-1.A\", hardware_interface::HW_IF_POSITION, &position_states_[2]"), std::string::npos);
  EXPECT_NE(source.find("\"j_Link-1.A\", hardware_interface::HW_IF_POSITION, &position_states_[3]"), std::string::npos);
  write_fake_ros_headers(tmp);
  // The name with a line break is checked only by this compile: if it ended the header's joint
  // comment or a literal, the compiler would meet its second line as code.
  EXPECT_EQ(compile_errors(tmp, root, "rover_hardware"), "");
}

TEST_F(DriverStub, NamesThatCannotBeCodeOrLeaveTheFolderAreRefused) {
  // my-rover is refused although hardware_class_name would take it, because the name also goes
  // unchanged into the namespace, where a hyphen cannot stand. The same check stops ../escape
  // before a path is built from it.
  for (const std::string name : {"../escape", "my-rover", "two words", "", "9lives", "a\"b"}) {
    EXPECT_THROW(generate_hardware_interface_stub(name, {}, tmp.path() / "src"), std::invalid_argument) << name;
  }
  // The generator creates src itself, so its absence shows that the names were refused before any
  // folder was made.
  EXPECT_FALSE(fs::exists(tmp.path() / "src"));
}

TEST_F(DriverStub, SecondRunReplacesItsFilesAndKeepsTheUsers) {
  const auto root = generate_hardware_interface_stub("rover", {joint("b", JointKind::REVOLUTE)}, tmp.path() / "src");
  util::write_text_file(root / "src" / "driver_bus.cpp", "// mine\n");
  // package.xml is one of the generated files, so this edit must be gone after the second run,
  // back to 20 lines; driver_bus.cpp is not one and must stay.
  util::write_text_file(root / "package.xml", "edited");
  EXPECT_EQ(generate_hardware_interface_stub("rover", {joint("b", JointKind::REVOLUTE)}, tmp.path() / "src"), root);
  EXPECT_EQ(util::read_text_file(root / "src" / "driver_bus.cpp"), "// mine\n");
  EXPECT_EQ(file_lines(root / "package.xml").size(), 20u);
}

TEST_F(DriverStub, TheMarkerFollowsTheAmentIndex) {
  // A prefix whose index lists the three packages the driver builds against.
  const fs::path prefix = tmp.path() / "ros";
  // A file named after the package under resource_index/packages is what registers it in the ament
  // index; its share folder lies under the same prefix.
  for (const auto& name : kStubBuildPackages) {
    tmp.write("ros/share/ament_index/resource_index/packages/" + name, "");
    fs::create_directories(prefix / "share" / name);
  }
  // The prefix exists on disk now but is not yet in AMENT_PREFIX_PATH, so all three packages count
  // as missing and the marker names them in the order of kStubBuildPackages.
  const auto root = generate_hardware_interface_stub("rover", {}, tmp.path() / "src");
  EXPECT_TRUE(stub_is_ignored(root));
  EXPECT_NE(util::read_text_file(root / "COLCON_IGNORE").find("hardware_interface, pluginlib, rclcpp"), std::string::npos);
  {
    test_support::ScopedEnv with_ros("AMENT_PREFIX_PATH", prefix.string());
    generate_hardware_interface_stub("rover", {}, tmp.path() / "src");
    EXPECT_FALSE(stub_is_ignored(root));  // ours, so lifted once ROS 2 is there
  }
  // A marker the user put there is theirs, whatever the index says.
  util::write_text_file(root / "COLCON_IGNORE", "keep out\n");
  {
    // With all three packages found, a marker of ours would be removed here; only the text at its
    // start tells the two apart.
    test_support::ScopedEnv with_ros("AMENT_PREFIX_PATH", prefix.string());
    generate_hardware_interface_stub("rover", {}, tmp.path() / "src");
  }
  EXPECT_EQ(util::read_text_file(root / "COLCON_IGNORE"), "keep out\n");
}

// colcon itself must pass over the marked package, so the rest of the
// workspace still builds on a host without ROS 2.
TEST_F(DriverStub, ColconSkipsTheMarkedPackage) {
  // The package goes to ws/src because the build below starts in ws and colcon searches for
  // packages beneath it.
  const auto root = generate_hardware_interface_stub("rover", {joint("b", JointKind::REVOLUTE)}, tmp.path() / "ws" / "src");
  ASSERT_TRUE(stub_is_ignored(root));
  const auto build = test_support::colcon_build(tmp.path() / "ws");
  if (!build.skipped.empty()) GTEST_SKIP() << build.skipped;
  EXPECT_TRUE(build.ok) << build.output;
  // A passing build alone does not show that the package was skipped. By default colcon gives each
  // package it builds a folder of its own under install, so that folder must be absent.
  EXPECT_FALSE(fs::exists(tmp.path() / "ws" / "install" / "rover_hardware")) << build.output;
}

}  // namespace
}  // namespace vantorel::ros2::sim2real
