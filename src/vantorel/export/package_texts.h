#pragma once
// The templates every ROS 2 package this system writes is made of (the
// description package, the MoveIt configuration, the humanoid performance and
// the multirotor flight package): the package.xml manifest, the ament build
// file, and the pieces of a Gazebo world. The targets differ in what they
// fill in (dependencies, installed folders, light and ground), not in the
// frame, which lives here once. Callers escape what they pass: XML in the
// manifest and the world, a CMake argument in the build file.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::exporters {

struct PackageManifest {
  std::string_view name;  // XML-escaped
  std::string_view version = "0.0.1";
  std::string_view description;  // XML-escaped
  std::string_view license = "TODO";
  // One <exec_depend> line each, in order.
  std::vector<std::string_view> exec_depends;
  // Lines of their own after the dependencies (already indented XML).
  std::string_view extra_depends;
  // A blank line between the head, the build tool, the dependencies and the
  // export block.
  bool spaced = false;
  // The export block on one line.
  bool compact_export = false;
};

// package.xml: format 3, the vantorel maintainer, ament_cmake as build tool
// and build type.
std::string package_manifest(const PackageManifest& manifest);

// CMakeLists.txt of the ament_cmake package `pkg` (a CMake argument):
// project(<pkg>), find_package(ament_cmake), then `body` (the install rules,
// each line ending in a line feed), then ament_package(); `spaced` sets a
// blank line between those parts.
std::string ament_cmakelists(std::string_view pkg, std::string_view body, bool spaced);

// The Gazebo world's 1 ms physics step and the systems every world loads
// (physics, user commands, scene broadcaster, sensors on ogre2), indented
// for a <world>.
inline constexpr std::string_view GZ_PHYSICS_1MS = R"(    <physics name="1ms" type="ignored">
      <max_step_size>0.001</max_step_size>
      <real_time_factor>1.0</real_time_factor>
    </physics>
)";
inline constexpr std::string_view GZ_WORLD_SYSTEMS =
    R"(    <plugin filename="gz-sim-physics-system" name="gz::sim::systems::Physics"/>
    <plugin filename="gz-sim-user-commands-system" name="gz::sim::systems::UserCommands"/>
    <plugin filename="gz-sim-scene-broadcaster-system" name="gz::sim::systems::SceneBroadcaster"/>
    <plugin filename="gz-sim-sensors-system" name="gz::sim::systems::Sensors">
      <render_engine>ogre2</render_engine>
    </plugin>
)";

// A directional "sun" 10 m up that casts shadows; the three values are
// SDF colour and vector texts ("0.8 0.8 0.8 1").
std::string gz_sun(std::string_view diffuse, std::string_view specular, std::string_view direction);

// The static ground plane model: a plane of `size` ("50 50") seen with
// `material` (the whole <material> element, indented, ending in a line
// feed).
std::string gz_ground_plane(std::string_view size, std::string_view material);

}  // namespace vantorel::exporters
