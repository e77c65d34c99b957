/*
 * Writes a robot's bring-up package to disk and builds the spawn arguments and autonomy includes
 * that its launch files use. The generator resolves the simulator packages and controller names
 * first, then creates folders and writes the worlds, manifest, build file and launch files. One
 * LaunchValues is filled step by step between those writes, so a launch text must be produced
 * after the fields it reads are set. The manifest and the top launch file take their autonomy
 * stages from the same filter, which keeps dependencies and includes in agreement.
 */
#include "vantorel/ros2/generate/bringup.h"

#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/template_fill.h"
#include "vantorel/ros2/generate/bringup_launch.h"
#include "vantorel/ros2/generate/control.h"
#include "vantorel/ros2/generate/texts.h"
#include "vantorel/ros2/schema/sim_targets.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::generate {

namespace fs = std::filesystem;

namespace {

// One template serves both plugin prefixes; {prefix} is its only placeholder. Gazebo loads its
// default systems only for a world that lists none, so physics, user commands and the scene
// broadcaster must be listed beside the sensors system. Without user commands, a request to spawn
// the robot would go unanswered.
constexpr const char* kSensorsWorld = R"(<?xml version="1.0" ?>
<sdf version="1.6">
  <world name="empty">
    <physics name="1ms" type="ignored">
      <max_step_size>0.001</max_step_size>
      <real_time_factor>1.0</real_time_factor>
    </physics>
    <plugin filename="{prefix}-physics-system" name="gz::sim::systems::Physics">
    </plugin>
    <plugin filename="{prefix}-user-commands-system" name="gz::sim::systems::UserCommands">
    </plugin>
    <plugin filename="{prefix}-scene-broadcaster-system" name="gz::sim::systems::SceneBroadcaster">
    </plugin>
    <plugin filename="{prefix}-sensors-system" name="gz::sim::systems::Sensors">
      <render_engine>ogre2</render_engine>
    </plugin>

    <light type="directional" name="sun">
      <cast_shadows>true</cast_shadows>
      <pose>0 0 10 0 0 0</pose>
      <diffuse>0.8 0.8 0.8 1</diffuse>
      <specular>0.2 0.2 0.2 1</specular>
      <attenuation><range>1000</range><constant>0.9</constant><linear>0.01</linear><quadratic>0.001</quadratic></attenuation>
      <direction>-0.5 0.1 -0.9</direction>
    </light>

    <model name="ground_plane">
      <static>true</static>
      <link name="link">
        <collision name="collision">
          <geometry>
            <plane><normal>0 0 1</normal><size>100 100</size></plane>
          </geometry>
        </collision>
        <visual name="visual">
          <geometry>
            <plane><normal>0 0 1</normal><size>100 100</size></plane>
          </geometry>
          <material>
            <ambient>0.8 0.8 0.8 1</ambient>
            <diffuse>0.8 0.8 0.8 1</diffuse>
            <specular>0.8 0.8 0.8 1</specular>
          </material>
        </visual>
      </link>
    </model>
  </world>
</sdf>
)";

// The stages with a launch file of their own: package suffix, file.
struct AutonomyStage {
  // Compared exactly with the entries of the plan's launch order.
  std::string_view stage;
  std::string_view launch_file;
};
// The order of these rows has no effect on the launch order, which comes from the plan.
constexpr AutonomyStage kAutonomyStages[] = {
    {"slam", "slam.launch.py"}, {"nav2", "nav2.launch.py"}, {"moveit", "move_group.launch.py"}};

// Anything other than "slam" and "nav2" falls through to the MoveIt name, so a new row in
// kAutonomyStages needs its own branch here. For robot "rover" the first two give rover_slam and
// rover_navigation.
std::string stage_package(const std::string& robot, std::string_view stage) {
  if (stage == "slam") return robot + "_slam";
  if (stage == "nav2") return robot + "_navigation";
  return exporters::moveit_package_name(robot);
}

}  // namespace

// With prefix "gz-sim" the physics library becomes gz-sim-physics-system. The plugin class names
// stay the same for either prefix.
std::string sensors_world(std::string_view prefix) {
  return exporters::fill_template(kSensorsWorld, {{"{prefix}", std::string(prefix)}});
}

std::vector<std::string> spawn_arguments(const schema::StackPlan& plan, double spawn_z) {
  std::vector<std::string> args = {"-topic", "robot_description", plan.sim == "gz" ? "-name" : "-entity",
                                   plan.robot_name};
  // Zero, negative and NaN heights all fail this test and leave -z out, so the spawner's own
  // default applies.
  if (spawn_z > 0.0) {
    args.emplace_back("-z");
    args.push_back(util::float_repr(spawn_z));
  }
  return args;
}

namespace {

// The autonomy stages the bring-up includes, in launch order.
std::vector<const AutonomyStage*> included_stages(const schema::StackPlan& plan,
                                                  const std::optional<std::set<std::string>>& stages_written) {
  std::vector<const AutonomyStage*> out;
  // The outer loop runs over the plan, so its order carries into the result. A stage without a row
  // in the table is dropped silently. The returned pointers refer to a static table and stay
  // valid.
  for (const std::string& stage : plan.launch_order) {
    // An absent set lets every stage through, while a present but empty set lets none through.
    if (stages_written && !stages_written->contains(stage)) continue;
    for (const AutonomyStage& known : kAutonomyStages) {
      if (stage == known.stage) out.push_back(&known);
    }
  }
  return out;
}

}  // namespace

std::string autonomy_includes_src(const schema::StackPlan& plan,
                                  const std::optional<std::set<std::string>>& stages_written) {
  std::string out;
  for (const AutonomyStage* known : included_stages(plan, stages_written)) {
    // Separates statements without leaving a newline at the end. The fixed four-space indent
    // places each statement inside a Python block.
    if (!out.empty()) out += "\n";
    out += "    autonomy_includes.append(IncludeLaunchDescription(PythonLaunchDescriptionSource(\n"
           "        os.path.join(get_package_share_directory(" +
           py_literal(stage_package(plan.robot_name, known->stage)) + "), 'launch', " +
           py_literal(known->launch_file) + "))))";
  }
  // Python does not accept an empty block, so the text needs a statement even when no stage is
  // included.
  return out.empty() ? "    pass" : out;
}

GeneratedPackage generate_bringup_package(const schema::StackPlan& plan, const fs::path& src_root,
                                          const BringupOptions& options) {
  // Comes before any folder is created because it can throw for an unsupported pair, and a failure
  // must leave nothing on disk. Looking up the controller names below stands ahead of the folders
  // for the same reason.
  const schema::SimTargetPackages sim_pkgs = schema::resolve_sim_packages(plan.distro, plan.sim);
  launch_texts::LaunchValues v;
  v.description_pkg = exporters::ros2_package_name(plan.robot_name);
  v.control_pkg = plan.robot_name + "_control";
  v.bringup_pkg = plan.robot_name + "_bringup";
  v.perception_pkg = plan.robot_name + "_perception";
  v.urdf_name = options.urdf_name;
  v.sim = plan.sim;
  v.sim_pkg = sim_pkgs.sim_pkg;
  v.spawn_executable = sim_pkgs.spawn_executable;
  v.controller_names = controller_names(plan, options.movable_joint_count);
  // Either condition is enough: a robot with no movable joints still counts when the plan yields
  // controller names. This also decides whether the plugin package becomes a dependency.
  v.has_controller_manager = options.movable_joint_count > 0 || !v.controller_names.empty();
  GeneratedPackage out;
  out.root = inside(src_root, v.bringup_pkg);
  // An empty string means there is nothing to warn about.
  if (const std::string warning = unspawned_controllers_warning(plan, options.movable_joint_count); !warning.empty()) {
    out.warnings.push_back(warning);
  }
  fs::create_directories(out.root / "launch");
  // Perception planned for another simulator gets neither the worlds folder nor the perception
  // dependency.
  v.has_sensors = !plan.perception.empty() && plan.sim == "gz";
  std::string install_dirs = "launch";
  if (v.has_sensors) {
    fs::create_directories(out.root / "worlds");
    // Both files are written because older and newer Gazebo releases name their plugin libraries
    // differently.
    write_file(out.root / "worlds" / "sensors_ign.sdf", sensors_world("ignition-gazebo"));
    write_file(out.root / "worlds" / "sensors_gz.sdf", sensors_world("gz-sim"));
    // The worlds folder is named for installation only when it has been created, so the build file
    // does not refer to a missing directory.
    install_dirs = "launch worlds";
  }
  std::vector<std::string> deps = {v.description_pkg, v.control_pkg, "launch", "launch_ros", "controller_manager",
                                   v.sim_pkg};
  // Every package the launch files reach is a dependency, so a workspace
  // built or installed by its manifests has them: the simulator's
  // ros2_control plugin the description loads, the perception bridge, and
  // each autonomy stage included.
  if (v.has_controller_manager) {
    // A simulator missing from the table adds no dependency here, unlike inject_ros2_control,
    // which falls back to the entry for "classic".
    if (const auto plugin = schema::control_plugin_names(plan.sim)) deps.push_back(plugin->package);
  }
  if (v.has_sensors) deps.push_back(v.perception_pkg);
  for (const AutonomyStage* stage : included_stages(plan, options.stages_written)) {
    deps.push_back(stage_package(plan.robot_name, stage->stage));
  }
  write_file(out.root / "package.xml",
             package_manifest(v.bringup_pkg, "Top-level bringup launch for " + plan.robot_name +
                                                 " (vantorel ros2 workflow).",
                              deps));
  write_file(out.root / "CMakeLists.txt", package_cmakelists(v.bringup_pkg, install_dirs));
  write_file(out.root / "launch" / "description.launch.py", launch_texts::description_launch(v));
  // Set before the Gazebo launch text is built from v; the description launch above is written
  // with this field still unset.
  v.spawn_arguments = spawn_arguments(plan, options.spawn_z);
  write_file(out.root / "launch" / "gazebo.launch.py", launch_texts::gazebo_launch(v));
  write_file(out.root / "launch" / "control.launch.py", launch_texts::control_launch(v));
  // Must precede the bring-up text, which is written last, once v is complete.
  v.autonomy_includes_src = autonomy_includes_src(plan, options.stages_written);
  write_file(out.root / "launch" / "bringup.launch.py", launch_texts::bringup_launch(v));
  return out;
}

}  // namespace vantorel::ros2::generate
