#pragma once
// The fixed texts that make a `<pkg>/` folder a buildable ament_cmake
// description package with three ready launch files: the manifest, the
// build file (installing urdf, launch, config and rviz, and meshes, worlds
// and a multirotor's model.config when they are there), the environment hook that
// lets Gazebo resolve the package's `package://` meshes, a standalone viewer
// launch, an RViz-only launch for watching a running simulation, and a
// Gazebo spawn launch. Pure text; every file ends with a line feed.
//
// Names are escaped for where they land: Python string literals in the
// launch scripts, a CMake argument in `project()`, XML in the manifest.
// Package names made by ros2_package_name come out unchanged everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::exporters {

// env-hooks/<pkg>.dsv.in: sourcing the install space puts <prefix>/share at
// the front of GZ_SIM_RESOURCE_PATH (Gazebo Sim), IGN_GAZEBO_RESOURCE_PATH
// (Gazebo Fortress, which Humble's ros_gz_sim starts and which reads only
// that name) and GAZEBO_MODEL_PATH (Gazebo Classic) unless it is already there.
inline constexpr std::string_view GAZEBO_ENV_HOOK =
    "prepend-non-duplicate;GZ_SIM_RESOURCE_PATH;share\n"
    "prepend-non-duplicate;IGN_GAZEBO_RESOURCE_PATH;share\n"
    "prepend-non-duplicate;GAZEBO_MODEL_PATH;share\n";

// The licence a generated package.xml names when none was given: the
// package is the user's own work and grants nothing, which colcon and
// ament accept as they accept any licence text.
inline constexpr std::string_view UNSTATED_LICENSE = "Proprietary";

// package.xml, manifest format 3: ament_cmake build tool, `license`
// (XML-escaped), exec dependencies on robot_state_publisher,
// joint_state_publisher_gui, rviz2, xacro, ros2_control, ros2_controllers
// and controller_manager, then on every package the launch scripts import
// or start: launch, launch_ros, ament_index_python, ros_gz_sim (the Gazebo
// launch), ros_gz_bridge for a multirotor's flight launch, and then each of
// `plugin_packages` (the Gazebo control plugins its URDF loads).
std::string package_xml(std::string_view pkg, std::string_view license = UNSTATED_LICENSE, bool multirotor = false,
                        const std::vector<std::string>& plugin_packages = {});

// CMakeLists.txt: project(<pkg>), the six package folders installed to
// share/<pkg>, model.config installed OPTIONAL, the environment hook.
std::string cmakelists(std::string_view pkg);

// launch/display.launch.py: robot_state_publisher on urdf/<urdf_name>,
// joint_state_publisher_gui and rviz2 on rviz/<pkg>.rviz.
std::string display_launch(std::string_view pkg, std::string_view urdf_name);

// launch/watch_rviz.launch.py: rviz2 alone on rviz/<pkg>.rviz; no state
// publisher, so it never races a running simulation's on /joint_states.
std::string watch_rviz_launch(std::string_view pkg);

// launch/gazebo.launch.py: Gazebo Sim on an empty world through ros_gz_sim's
// gz_sim.launch.py, robot_state_publisher on urdf/<urdf_name> with every
// "$(find <pkg>)" replaced by the package's share folder (the URDF is served
// flat, never through xacro), ros_gz_sim's create naming the entity
// `robot_name` and, for a `spawn_z` above zero, placing it that high (m), and
// one controller_manager spawner per name of `controllers`, in order, once
// the entity is spawned.
std::string gazebo_launch(std::string_view pkg, std::string_view urdf_name, std::string_view robot_name,
                          const std::vector<std::string>& controllers = {}, double spawn_z = 0.0);

}  // namespace vantorel::exporters

// The module at large (its place in the map, its rules and what it leans on):
//
// The ROS 2 and flight texts of `vantorel::exporters`, each a pure function from records or a URDF
// text to the text of one file: the one escaper per target language (`escape`: YAML
// plain-or-quoted scalars, double-quoted YAML, XML comment text, Python string literals, CMake
// arguments; XML through `xml::escape`), the link, root-link and `</robot>` splice rules of a URDF
// text (`urdf_text`), the ros2_control block (`gazebo_config`, its plugin names from the target
// registry of `ros2/schema`), `<robot>_diff_drive.yaml` (`diff_drive`, written by `convert` for
// detected wheel pairs, `base_frame_id` the written URDF's root link), rotor stations with spin
// directions (`multirotor/rotors`), motor sizing (`multirotor/sizing`), the multirotor Gazebo
// plugin block (`multirotor/gazebo`), the flight world, manifest, topic map, launch file and
// read-me (`multirotor/package`), `controllers.yaml` and the mock-hardware xacro, a car's
// steered axles for the Ackermann steering controller (`ros2/controllers`), catalogue sensor blocks in a URDF copy (`sensor_splice`); the description
// package writer `export_ros2_package` (`ros2/package`: ROS package naming, the URDF copy's
// additions in order, the seam `Ros2PackageServices` for the robot box and the wheel layout, whose
// defaults are the URDF reader's `ros2::model_from_urdf::detect_ackermann_axles`, then
// `detect_diff_drive_wheels`, on the packaged copy), the whole-robot box that frames the camera (`robot_box`: `physics_robot_box`, the union
// of the per-link collision boxes the physics worker measures at rest, none without the worker),
// its mesh collection (`package_meshes`: references resolved only inside their roots through
// `util::resolves_inside`, the name search bounded and without links out, destination names
// through `util::contained_path`, copies replacing what is there, URI rewrite), its manifest,
// build file, environment hook and three launch scripts (`ros2/package_texts`) and the RViz
// document with the box, tools and orbit view blocks the MoveIt package reuses (`rviz_config`);
// the humanoid performance package `generate_performance_package` (`humanoid/gazebo`:
// <robot>_perform for Gazebo Sim with the "ros2_control" or "gz" driver), its URDF questions
// (`humanoid/urdf`), base pinning and rest-pose ground lift (`humanoid/base`, meshes through
// `mesh::load_mesh`), text files (`humanoid/texts`), the two Python motion players as templates
// (`humanoid/players`) and the canned motions with their sampling rules (`humanoid/motion`);
// templates are filled in one pass (`template_fill`); the MoveIt configuration package
// `<stem>_moveit_config` (`moveit`: `export_moveit_config`, the one writer, in a fixed write
// order, robot box through its `MoveItServices` seam) from the joint tree alone: root, leaf
// chains, limbs, limb labels (side letters only at word boundaries) and gripper branches, joints
// as indices into the caller's list and every walk iterative with a visited set (`moveit/chains`),
// the planning groups `PlanningGroup`/`build_planning_groups` (`moveit/groups`), the SRDF with
// home/ready poses and adjacent-link exclusions (`moveit/srdf`), joint limits (URDF numbers first,
// `yaml_float`), kinematics and OMPL files (`moveit/limits`), the MoveIt and ros2_control
// controller files and the mock-hardware URDF copy (`moveit/controllers`, `ros2_control` elements
// removed with PCRE2), the RViz document with the MotionPlanning display (`moveit/rviz`), the
// manifest, build file, Pilz limits and six launch scripts (`moveit/texts`); may use `util`,
// `xml`, `models`, `assemble` (joint names), `joints` (wheel pairs, rotor source), `library`
// (sensor blocks) and `validate` (the physics worker's link boxes)
