#pragma once
// The text pieces every package of a generated workspace shares: the
// format-3 ament_cmake manifest, the build file, values written into YAML
// and Python launch files, and the one placement of a name-derived path
// inside the workspace. Names reach these texts from plans, URDF file names
// and joint names, so each one goes through its language's escaper; an
// ordinary identifier comes out unchanged.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::ros2::generate {

// The placeholder maintainer address of every manifest (a reserved domain,
// so it names no real mailbox).
inline constexpr std::string_view kMaintainerEmail = "maintainer@example.invalid";

// The manifest: declaration, name, version 0.0.1, `description`, the
// maintainer, licence TODO, buildtool_depend ament_cmake, one exec_depend
// per entry of `exec_depends` in order, the export block; two-space
// indentation, a final line feed.
std::string package_manifest(std::string_view pkg, std::string_view description,
                             const std::vector<std::string>& exec_depends);

// The build file: the CMake header, and an install of `install_dirs`
// (blank-separated folder names; none when empty) to share/${PROJECT_NAME}.
std::string package_cmakelists(std::string_view pkg, std::string_view install_dirs = "");

// A stack package of one parameter file and one launch file: package.xml,
// a CMakeLists.txt installing config/ and launch/, config/<config_name>
// and launch/<launch_name>, written in this order under
// <src_root>/<pkg> (contained). Returns the package root.
struct StackPackageFiles {
  std::string pkg;
  std::string description;
  std::vector<std::string> exec_depends;
  std::string config_name, config_text;
  std::string launch_name, launch_text;
};
std::filesystem::path write_stack_package(const std::filesystem::path& src_root, const StackPackageFiles& files);

// `root / name` through util::contained_path: a name that would leave
// `root` throws std::invalid_argument.
std::filesystem::path inside(const std::filesystem::path& root, std::string_view name);

// Writes `text` whole as UTF-8, replacing the file.
void write_file(const std::filesystem::path& path, std::string_view text);

// A Python string literal in single quotes.
std::string py_literal(std::string_view text);
// A Python list literal of single-quoted strings: "['a', 'b']", "[]".
std::string py_list(const std::vector<std::string>& items);

// A value of a plan entry as YAML text: a string as a YAML scalar, a whole
// number without a decimal point, a floating one as its shortest text
// (2.0, 1e-05), a boolean as true/false, a list as a flow sequence whose
// strings are single-quoted (['j_a', 'j_b']), an object as a flow mapping.
// A string that single quotes cannot hold safely is double-quoted instead.
std::string yaml_value(const Json& value);

}  // namespace vantorel::ros2::generate
