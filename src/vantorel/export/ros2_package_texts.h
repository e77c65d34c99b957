#pragma once
// The fixed texts that make a `<pkg>/` folder a buildable ament_cmake
// description package with three ready launch files: the manifest, the
// build file (installing urdf, meshes, launch, config, rviz and worlds, and
// a multirotor's model.config when there is one), the environment hook that
// lets Gazebo resolve the package's `package://` meshes, a standalone viewer
// launch, an RViz-only launch for watching a running simulation, and a
// Gazebo spawn launch. Pure text; every file ends with a line feed.
//
// Names are escaped for where they land: Python string literals in the
// launch scripts, a CMake argument in `project()`, XML in the manifest.
// Package names made by ros2_package_name come out unchanged everywhere.

#include <string>
#include <string_view>

namespace vantorel::exporters {

// env-hooks/<pkg>.dsv.in: sourcing the install space puts <prefix>/share at
// the front of GAZEBO_MODEL_PATH unless it is already there.
inline constexpr std::string_view GAZEBO_ENV_HOOK = "prepend-non-duplicate;GAZEBO_MODEL_PATH;share\n";

// package.xml, manifest format 3: ament_cmake build tool, exec dependencies
// on robot_state_publisher, joint_state_publisher_gui, rviz2, xacro,
// ros2_control, ros2_controllers and controller_manager.
std::string package_xml(std::string_view pkg);

// CMakeLists.txt: project(<pkg>), the six package folders installed to
// share/<pkg>, model.config installed OPTIONAL, the environment hook.
std::string cmakelists(std::string_view pkg);

// launch/display.launch.py: robot_state_publisher on urdf/<urdf_name>,
// joint_state_publisher_gui and rviz2 on rviz/<pkg>.rviz.
std::string display_launch(std::string_view pkg, std::string_view urdf_name);

// launch/watch_rviz.launch.py: rviz2 alone on rviz/<pkg>.rviz; no state
// publisher, so it never races a running simulation's on /joint_states.
std::string watch_rviz_launch(std::string_view pkg);

// launch/gazebo.launch.py: Gazebo Classic (gazebo_ros), robot_state_publisher
// on urdf/<urdf_name> with every "$(find <pkg>)" replaced by the package's
// share folder (the URDF is served flat, never through xacro), and
// spawn_entity.py naming the entity `robot_name`.
std::string gazebo_launch(std::string_view pkg, std::string_view urdf_name, std::string_view robot_name);

}  // namespace vantorel::exporters
