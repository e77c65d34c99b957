// Arguments of the ROS 2, simulation-package and service commands.

#include "vantorel/cli/command_tables.h"

namespace vantorel::cli::tables {
namespace {

const char* const kOutputHelp = "Output directory (default: out).";
const char* const kWorkspaceHelp = "Path to a generated <robot>_ws/ workspace.";
const char* const kPlanHelp = "The StackPlan JSON the workspace was generated from.";
const char* const kLiveNativeHelp =
    "Actually launch and observe bringup.launch.py on this box's own ROS 2/Gazebo install "
    "(LiveSubprocessExecutor) instead of the default no-op executor. Prints a "
    "preflight diagnosis first.";

ArgSpec output_option(const char* help = kOutputHelp) {
  return text_option({"-o", "--output"}, std::string("out"), help);
}

ArgSpec plan_option(const char* help, bool required) {
  ArgSpec plan = text_option({"--plan"}, Value{}, help).with_metavar("PLAN_JSON");
  return required ? std::move(plan).as_required() : plan;
}

std::vector<std::string> distros() { return {"humble", "jazzy"}; }
std::vector<std::string> simulators() { return {"gz", "classic"}; }

}  // namespace

std::vector<ArgSpec> perform() {
  return {positional("export_dir", "Humanoid export directory (contains <robot>.urdf + meshes/)."),
          output_option("Output directory for the package (default: out)."),
          text_option({"-n", "--name"}, Value{}, "Robot name (default: from the URDF filename)."),
          text_option({"-m", "--motion"}, std::string("wave"), "Default motion: wave|squat|march|arms_up_down."),
          text_option({"--driver"}, std::string("ros2_control"),
                      "Actuation: 'ros2_control' (portable, needs a matching gz_ros2_control) or 'gz' (gz's own "
                      "JointPositionController over gz-transport; runs on any gz, e.g. Humble+Harmonic where "
                      "ros2_control's plugin doesn't match).")
              .with_choices({"ros2_control", "gz"}),
          switch_option({"--walk"},
                        "Walk forward on a stable rail (base glides ahead as the legs step); defaults the motion to "
                        "'walk'."),
          switch_option({"--reverse"}, "Rotate the robot 180 deg about vertical (use if it faces backward)."),
          switch_option({"--no-pin"}, "Do not pin the base to world (allow full physics).")};
}

std::vector<ArgSpec> serve() {
  return {text_option({"--host"}, std::string("127.0.0.1"), "Bind host (default: 127.0.0.1)."),
          int_option({"--port"}, 8000, "Bind port (default: 8000)."),
          switch_option({"--reload"}, "Accepted for compatibility; has no effect in this build.")};
}

std::vector<ArgSpec> ros2() {
  return {optional_positional("mission", std::string(),
                              "Mission described in plain English (stops for human review)."),
          plan_option("Path to a hand-authored StackPlan JSON (bypasses intake/model/plan).", false),
          output_option()};
}

std::vector<ArgSpec> describe() {
  return {optional_positional("text", std::string(),
                              "Free-text description, e.g. 'a 6-dof arm with a camera' or 'a quadcopter with "
                              "lidar'. Parsed by the LLM intake (or a keyword fallback with no API key). Overrides "
                              "--class/--drive."),
          text_option({"--class"}, Value{}, "Robot class to compose (when not using free text).")
              .with_choices({"arm", "drone", "humanoid", "ackermann", "diff_drive"})
              .with_dest("robot_class"),
          text_option({"--drive"}, std::string("ackermann"),
                      "Drivetrain for wheeled classes (default: ackermann; ignored for arm/drone/humanoid).")
              .with_choices({"ackermann", "diff_drive", "none"}),
          text_option({"--sensors"}, std::string("lidar_2d,camera"),
                      "Comma-separated sensors to mount (lidar_2d,lidar_3d,camera,depth_camera,imu). Default: "
                      "lidar_2d,camera."),
          real_option({"--wheelbase"}, 0.7, "Wheelbase (m).").as_size(),
          real_option({"--track"}, 0.5, "Track width (m).").as_size(),
          real_option({"--wheel-radius"}, 0.12, "Wheel radius (m).").as_size(),
          text_option({"--distro"}, std::string("humble"), std::nullopt).with_choices(distros()),
          text_option({"--sim"}, std::string("gz"), std::nullopt).with_choices(simulators()),
          output_option()};
}

std::vector<ArgSpec> rl_export() {
  return {positional("input", "Path to a CAD/mesh file."), output_option(),
          text_option({"--class"}, Value{}, "Robot class prior (e.g. 'robot arm').").with_dest("robot_class")};
}

std::vector<ArgSpec> ros2_regress() {
  return {positional("ws_dir", kWorkspaceHelp), plan_option(kPlanHelp, true),
          text_option({"--baseline"}, std::string("baseline.json"), "Baseline JSON path (default: baseline.json)."),
          switch_option({"--save"}, "Save the current gate result as the baseline (default: check against it)."),
          switch_option({"--live-native"}, kLiveNativeHelp)};
}

std::vector<ArgSpec> ros2_portability() { return {plan_option("The StackPlan JSON to report on.", true)}; }

std::vector<ArgSpec> ros2_sim2real() {
  return {positional("ws_dir", kWorkspaceHelp), plan_option(kPlanHelp, true),
          text_option({"--urdf"}, Value{},
                      "The workspace's fixed URDF (enables the hardware driver stub; report-only without it)."),
          switch_option({"--live-native"}, kLiveNativeHelp)};
}

std::vector<ArgSpec> ros2_ci_gate() {
  return {positional("ws_dir", kWorkspaceHelp), plan_option(kPlanHelp, true),
          text_option({"--distro"}, Value{}, "Image distro (default: the plan's own distro)."),
          switch_option({"--rebuild"}, "Force a fresh docker build even if the image already exists.")};
}

std::vector<ArgSpec> ros2_preview() {
  return {positional("ws_dir", "Path to a generated <robot>_ws/ workspace (already colcon-built)."),
          text_option({"--mode"}, std::string("bringup"),
                      "bringup (default): full Gazebo + controllers, no RViz. rviz: display.launch.py -- RViz + "
                      "joint sliders, standalone, no sim -- starts its OWN robot_state_publisher, so running it AT "
                      "THE SAME TIME as bringup makes two publishers race on /joint_states (the robot appears to "
                      "vibrate/jitter in RViz; this is not a physics bug). watch: RViz only, no publishers of its "
                      "own -- the safe way to watch an ALREADY-RUNNING bringup in RViz. moveit: the real MoveIt2 "
                      "demo (drag the interactive marker to a pose, Plan & Execute) -- mock hardware, no Gazebo "
                      "needed.")
              .with_choices({"bringup", "rviz", "watch", "moveit"}),
          switch_option({"--rviz-only"}, std::nullopt).as_hidden(),
          text_option({"--distro"}, std::string("humble"),
                      "Target ROS 2 distro, for the preflight probe only (default: humble).")
              .with_choices(distros()),
          text_option({"--sim"}, std::string("gz"), "Target simulator, for the preflight probe only (default: gz).")
              .with_choices(simulators()),
          switch_option({"--no-preflight"}, "Skip the environment preflight probe and launch directly.")};
}

std::vector<ArgSpec> ros2_telemetry() {
  return {positional("reports_dir", "Directory of saved VerdictReport/RegressionBaseline JSON files.")};
}

}  // namespace vantorel::cli::tables
