#pragma once
// The text files of a humanoid performance package, each a pure function
// from a few names to the file's text: the Gazebo joint position
// controllers of the "gz" driver, the ros2_control controller configuration,
// the stage world, the two launch files, the manifest, the build file and
// the read-me. The package generator chooses which are written for which
// driver ("ros2_control" or "gz").
//
// Names are escaped for the language they land in: XML text and attributes,
// YAML scalars, Python string literals, a CMake argument. Ordinary names
// (letters, digits, "_", "-", ".") come out unchanged, so the files keep
// the templates' exact shape; the read-me takes names as they are.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::exporters {

// The gz-transport topic of one joint's position set-point:
// "/<robot>/cmd/<joint>". The native player builds the same text.
std::string cmd_topic(std::string_view robot_name, std::string_view joint);

// "<gazebo>", one gz-sim JointPositionController plugin per joint in order
// (name, topic, PID gains and clamps), "</gazebo>"; no trailing line feed.
// The walk rail joint gets the stiff gains (P 40000, I 200, D 4000, i 2000,
// cmd 200000), every other joint the limb gains (4000, 30, 150, 60, 6000).
std::string joint_position_controllers(const std::vector<std::string>& joints, std::string_view robot_name);

// `urdf_text` with `block`, a line feed and "</robot>" in place of every
// "</robot>"; unchanged when there is none.
std::string inject_before_robot_end(std::string_view urdf_text, std::string_view block);

// config/controllers.yaml: the controller manager at `update_rate` Hz on
// simulation time, a joint state broadcaster and one joint trajectory
// controller (position commands, position and velocity states, partial
// goals, spline interpolation) over `joint_names` in order.
std::string performance_controllers_yaml(const std::vector<std::string>& joint_names, int update_rate = 200);

// worlds/<robot>_world.sdf: the SDF 1.9 world "<robot>_stage" with 1 ms
// physics, the four gz-sim systems, a sun and a 50 m ground plane; no robot
// (the launch spawns it).
std::string performance_world_sdf(std::string_view robot_name);

// launch/perform.launch.py under ros2_control: Gazebo on the world with
// the package's parent on GZ_SIM_RESOURCE_PATH, the clock bridge, the spawn
// at z 0, then the broadcaster, the trajectory controller and, 2 s later,
// motion_player.py with the "motion" launch argument.
std::string launch_py(std::string_view pkg, std::string_view robot_name, std::string_view urdf_name,
                       std::string_view default_motion);

// launch/perform.launch.py with Gazebo's own controllers: Gazebo and the
// spawn as above, then, 3 s after the spawn, python3 running
// scripts/motion_player_gz.py --motion <motion> on the pure-Python protobuf
// back end.
std::string gz_native_launch_py(std::string_view pkg, std::string_view robot_name, std::string_view urdf_name,
                                 std::string_view default_motion);

// package.xml (format 3): the ros2_control dependencies for the driver
// "ros2_control", python3-gz-transport13 for any other.
std::string performance_package_xml(std::string_view pkg, std::string_view driver);

// CMakeLists.txt: the six folders installed to share/<pkg>, and the player
// installed as a program to lib/<pkg>.
std::string performance_cmakelists(std::string_view pkg, std::string_view player_name);

// README.md: how to build and launch, the motions, and what the driver needs.
std::string performance_readme(std::string_view pkg, std::string_view robot_name, const std::vector<std::string>& motions,
                    std::string_view default_motion, std::string_view driver);

}  // namespace vantorel::exporters
