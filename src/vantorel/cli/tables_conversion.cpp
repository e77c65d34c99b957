// Arguments of the conversion commands (convert, apply, convert-multipose,
// vlm-check, triage) and of the ingestion, import and doctor commands
// (onshape, ingest, sw-build, sw, doctor, import).

#include "vantorel/cli/command_tables.h"
#include "vantorel/ceilings.h"

namespace vantorel::cli::tables {
namespace {

const char* const kOutputHelp = "Output directory (default: out).";
const char* const kNoCollisionHelp = "Skip collision mesh generation.";
const char* const kNoZipHelp = "Do not write the package ZIP.";
const char* const kNoLogHelp = "Do not append to the dataset log.";
const char* const kNoReviewHelp = "Do not write the human-review JSON.";
const char* const kSimplifyHelp = "Decimate dense visual meshes.";
const char* const kMaxFacesHelp = "Face budget per mesh when simplifying.";
const char* const kGazeboControlHelp =
    "With --ros2: inject the gz_ros2_control plugin so a robot spawned into Gazebo can actually be commanded, not "
    "just rendered.";
const char* const kNoOrientHelp =
    "Keep the input's frame: do not turn the robot Z-up (it is still set on the ground).";
const char* const kRos2Help = "Also emit a launchable ROS2 description package.";

std::vector<std::string> collision_choices() { return {"primitive", "hull", "coacd"}; }
std::vector<std::string> tri_state() { return {"auto", "true", "false"}; }

ArgSpec output_option() { return text_option({"-o", "--output"}, std::string("out"), kOutputHelp); }
ArgSpec name_option(const char* help) { return text_option({"-n", "--name"}, Value{}, help); }

// The rows that onshape, ingest, sw-build and sw share, from --no-collision on.
void add_package_options(std::vector<ArgSpec>& args) {
  args.push_back(switch_option({"--no-collision"}, kNoCollisionHelp));
  args.push_back(switch_option({"--no-zip"}, kNoZipHelp));
  args.push_back(switch_option({"--no-review"}, kNoReviewHelp));
  args.push_back(switch_option({"--simplify"}, kSimplifyHelp));
  args.push_back(int_option({"--max-faces"}, 8000, kMaxFacesHelp));
}

ArgSpec mesh_dir_option() {
  return append_option({"--mesh-dir"},
                       "Extra directory to search for meshes a package:// URI can't resolve (repeatable).")
      .with_metavar("DIR");
}

ArgSpec no_sim_check_option() {
  return switch_option({"--no-sim-check"}, "Skip the headless MuJoCo smoke check on the repaired URDF.");
}

}  // namespace

std::vector<ArgSpec> convert() {
  std::vector<ArgSpec> args;
  args.push_back(positional("input", "Input CAD/mesh file (STEP/IGES, or STL/OBJ/PLY/OFF/GLB/glTF/DAE/3MF)."));
  args.push_back(output_option());
  args.push_back(name_option("Robot name (default: from filename)."));
  args.push_back(switch_option({"--no-collision"}, kNoCollisionHelp));
  args.push_back(text_option({"--collision"}, Value{},
                             "Collision proxy: primitive (box/cyl/sphere, fewest files), hull (one convex hull/link, "
                             "default), or coacd (convex decomposition of concave parts).")
                     .with_choices(collision_choices()));
  args.push_back(real_option({"--threshold"}, 0.05, "Concavity threshold of the convex decomposition (--collision coacd).")
                     .as_size());
  args.push_back(int_option({"--max-pieces"}, 32, "Max convex pieces of the convex decomposition."));
  args.push_back(switch_option({"--no-zip"}, kNoZipHelp));
  args.push_back(switch_option({"--no-log"}, kNoLogHelp));
  args.push_back(switch_option({"--no-review"}, kNoReviewHelp));
  args.push_back(switch_option({"--simplify"}, kSimplifyHelp));
  args.push_back(int_option({"--max-faces"}, 8000, kMaxFacesHelp));
  args.push_back(switch_option({"--ros2"}, kRos2Help));
  args.push_back(switch_option({"--mjcf"}, "Also emit an MJCF/MuJoCo model (written by the MuJoCo physics worker, vantorel-physics-worker)."));
  args.push_back(switch_option({"--sdf"}, "Also emit an SDFormat/Gazebo model (keeps closed loops URDF can't)."));
  args.push_back(
      switch_option({"--usd"}, "Also emit an OpenUSD/Isaac model as USDA text from the built-in writer (no USD "
                               "package needed; binary .usdc is not written; keeps loops + ball joints)."));
  args.push_back(
      switch_option({"--drake"}, "Also emit a Drake model-directives .dmd.yaml (welds a stationary base)."));
  args.push_back(switch_option({"--world"}, "Also emit a runnable SDF world (ground + gravity + the robot)."));
  args.push_back(text_option({"--moveit"}, std::string("auto"),
                             "Emit a full launchable MoveIt2 config (SRDF, kinematics/joint-limits/planning-pipeline "
                             "yaml, demo/move_group/moveit_rviz launch files) beside its ROS 2 description package. "
                             "auto (default): for every robot with a movable joint that does not classify as a drone, "
                             "and for an arm, gripper or humanoid without one; true/false force it either way.")
                     .with_choices(tri_state()));
  args.push_back(switch_option({"--gazebo-control"}, kGazeboControlHelp));
  args.push_back(text_option({"--material"}, Value{}, "Material for mesh uploads (e.g. pla, steel) -> density."));
  args.push_back(text_option({"--license"}, Value{},
                             "Licence of the generated ROS 2 and MoveIt packages' package.xml (an SPDX identifier, "
                             "e.g. BSD-3-Clause; default: the licence the input declares, else Proprietary, with a warning)."));
  args.push_back(
      switch_option({"--keep-fasteners"}, "Keep screws/bolts as inferred joints (default: demote to fixed)."));
  args.push_back(switch_option({"--no-consolidate-subassemblies"},
                               "Skip STEP sub-assembly fusion; keeps each solid as its own link."));
  args.push_back(real_option({"--subassembly-gate-max-confidence"}, 0.84,
                             "Only demote internal sub-assembly joints below this confidence (default: 0.84).")
                     .with_metavar("CONF"));
  args.push_back(switch_option({"--verify"}, "Round-trip-verify every emitted format against the URDF."));
  args.push_back(text_option({"--template"}, Value{},
                             "Validate DOF counts against a preset (serial_arm_6dof, parallel_gripper, quadruped, "
                             "diff_drive, delta, serial_arm)."));
  args.push_back(text_option({"--class"}, Value{},
                             "Robot class the file represents (e.g. \"robot arm\", \"2-finger gripper\", quadruped). "
                             "Matched against the archetype schema library and applied as a per-role prior "
                             "(type/limits/intent).")
                     .with_dest("robot_class")
                     .with_metavar("CLASS"));
  args.push_back(switch_option({"--no-schema"}, "Disable archetype-schema application even if --class is given."));
  args.push_back(text_option({"--static-base"}, std::string("auto"),
                             "Weld the root link to a fixed world frame (auto: decide from --class/geometry -- "
                             "stationary manipulators get anchored, mobile/legged/aerial robots stay free; true/false "
                             "force it either way). An unanchored stationary base is the usual cause of a robot that "
                             "free-falls and flies away the instant it's spawned in a physics sim.")
                     .with_choices(tri_state()));
  args.push_back(switch_option({"--sim-repair"},
                               "Sim auto-repair: demote inert joints + flip self-colliding axes, re-validating "
                               "in the headless MuJoCo screen (needs the physics worker)."));
  args.push_back(switch_option({"--vlm"},
                               "Claude Haiku second opinion: 1 vision call (<=3 images: two assembly views and a "
                               "sheet of the candidate joints) to auto-resolve joint type/intent/limits (needs "
                               "VANTOREL_USE_VLM=1 + ANTHROPIC_API_KEY; fail-soft)."));
  args.push_back(int_option({"--max-parts"}, ceilings::DEFAULT_MAX_PARTS,
                            "Refuse assemblies of more parts than this (default: 2000)."));
  args.push_back(real_option({"--max-file-mb"}, ceilings::DEFAULT_MAX_FILE_MB,
                             "Refuse input files larger than this many megabytes (default: 200).")
                     .with_metavar("MB")
                     .as_size());
  args.push_back(switch_option({"--no-orient"}, kNoOrientHelp));
  args.push_back(switch_option({"--force"},
                               "Convert into the output directory even where that replaces a file someone changed "
                               "since an earlier conversion wrote it (an edited review: 'apply' carries its edits) or "
                               "a file no conversion wrote there."));
  return args;
}

std::vector<ArgSpec> apply() {
  return {positional("review", "Path to the edited <robot>.review.json file."),
          text_option({"-o", "--output"}, Value{}, "Output directory (default: the review file's own directory).")};
}

std::vector<ArgSpec> convert_multipose() {
  std::vector<ArgSpec> args;
  args.push_back(positional("pose_a", "Pose A: the rest/reference CAD file."));
  args.push_back(positional("pose_b", "Pose B: the same assembly, articulated."));
  args.push_back(output_option());
  args.push_back(name_option("Robot name (default: from pose A filename)."));
  args.push_back(switch_option({"--no-collision"}, kNoCollisionHelp));
  args.push_back(text_option({"--collision"}, std::string("hull"), "Collision proxy (default: hull).")
                     .with_choices(collision_choices()));
  args.push_back(switch_option({"--no-zip"}, kNoZipHelp));
  args.push_back(switch_option({"--no-log"}, kNoLogHelp));
  args.push_back(switch_option({"--no-review"}, kNoReviewHelp));
  return args;
}

std::vector<ArgSpec> vlm_check() {
  return {positional("input", "Input CAD/mesh file."),
          text_option({"--model"}, Value{}, "Override VLM model (default: claude-haiku-4-5).")};
}

std::vector<ArgSpec> triage() {
  return {one_or_more("inputs", "Files or directories to triage."),
          switch_option({"--cuts"}, "Also preview geometric cut proposals for monoliths.")};
}

std::vector<ArgSpec> onshape() {
  std::vector<ArgSpec> args;
  args.push_back(positional("url", "Onshape document URL."));
  args.push_back(output_option());
  args.push_back(name_option("Robot name (default: from base link)."));
  add_package_options(args);
  return args;
}

std::vector<ArgSpec> ingest() {
  std::vector<ArgSpec> args;
  args.push_back(positional("assembly", "Path to assembly.json (vantorel.assembly/1 contract)."));
  args.push_back(output_option());
  args.push_back(name_option("Robot name (default: from file stem)."));
  add_package_options(args);
  return args;
}

std::vector<ArgSpec> sw_build() {
  std::vector<ArgSpec> args;
  args.push_back(positional("package", "The SolidWorks exporter's package directory, or its graph.json."));
  args.push_back(output_option());
  args.push_back(name_option("Robot name (default: from package dir)."));
  args.push_back(switch_option({"--rebuild"}, "Run the exporter's build step again even if a URDF already exists."));
  args.push_back(switch_option({"--skip-unreadable-meshes"},
                               "Leave out, with a warning, a link whose mesh cannot be read (default: fail, naming "
                               "the link and its file)."));
  add_package_options(args);
  args.push_back(text_option({"--moveit"}, std::string("auto"),
                             "Emit a full launchable MoveIt2 config beside its ROS 2 description package. auto "
                             "(default): for every robot with a movable joint that does not classify as a drone; "
                             "true/false force it either way.")
                     .with_choices(tri_state())
                     .with_dest("moveit"));
  args.push_back(switch_option({"--ros2"}, kRos2Help));
  args.push_back(switch_option({"--gazebo-control"}, kGazeboControlHelp));
  return args;
}

std::vector<ArgSpec> sw() {
  std::vector<ArgSpec> args;
  args.push_back(positional("assembly", "Path to a .sldasm assembly."));
  args.push_back(output_option());
  args.push_back(name_option("Robot name (default: from assembly file stem)."));
  args.push_back(text_option({"--sw-out"}, Value{},
                             "Where the SolidWorks exporter writes the extracted package (default: ./output)."));
  args.push_back(switch_option({"--visible"}, "Show the SolidWorks window during extraction."));
  add_package_options(args);
  return args;
}

std::vector<ArgSpec> doctor() {
  return {positional("urdf", "Path to a .urdf/.xacro file."),
          output_option(),
          mesh_dir_option(),
          text_option({"--distro"}, std::string("humble"), "Target ROS 2 distro for injected blocks (default: humble).")
              .with_choices({"humble", "jazzy"}),
          text_option({"--sim"}, std::string("gz"), "Target simulator for injected blocks (default: gz).")
              .with_choices({"gz", "classic"}),
          no_sim_check_option()};
}

std::vector<ArgSpec> import_() {
  return {positional("input", "Path to an existing .urdf/.xacro file."), output_option(), mesh_dir_option(),
          switch_option({"--no-formats"}, "Only Doctor-repair; do not also emit MJCF/Drake."), no_sim_check_option()};
}

}  // namespace vantorel::cli::tables
