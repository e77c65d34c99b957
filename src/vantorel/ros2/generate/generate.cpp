/*
 * Turns a validated plan into a workspace tree by one of two routes: bare skeleton packages, or
 * the full set when both a URDF path and a joint list are given. The full route runs the package
 * writers in turn over one src folder and collects the warnings of several of them in the returned
 * Workspace. Values found once, such as the movable-joint count, the URDF text and the base frame,
 * are handed to the later writers so that their files agree.
 */
#include "vantorel/ros2/generate/generate.h"

#include <set>

#include "vantorel/export/moveit/moveit.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/ros2/generate/bringup.h"
#include "vantorel/ros2/generate/control.h"
#include "vantorel/ros2/generate/nav2.h"
#include "vantorel/ros2/generate/perception.h"
#include "vantorel/ros2/generate/sensor_frames.h"
#include "vantorel/ros2/generate/slam.h"
#include "vantorel/ros2/generate/texts.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/ros2/schema/sim_targets.h"
#include "vantorel/util/files.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::generate {

namespace fs = std::filesystem;

namespace {

void generate_minimal_stub(const schema::StackPlan& plan, const fs::path& src_root) {
  std::vector<std::string> names = plan.packages;
  if (names.empty()) names.push_back(exporters::ros2_package_name(plan.robot_name));
  for (const std::string& name : names) {
    const fs::path dir = inside(src_root, name);
    fs::create_directories(dir);
    write_file(dir / "package.xml", skeleton_package_xml(name, plan.robot_name));
    write_file(dir / "CMakeLists.txt", skeleton_cmakelists(name));
  }
}

// A section that is present but empty by the schema's rule counts the same as an absent one.
bool is_set(const std::optional<Json>& section) { return section && !schema::is_empty_value(*section); }

// Needs both urdf_path and joints to hold a value: they are dereferenced here without a check, and
// generate_workspace tests them first.
void generate_full(const schema::StackPlan& plan, const fs::path& ws_root, const fs::path& src_root,
                   const WorkspaceInputs& inputs, Workspace& out) {
  const fs::path urdf = *inputs.urdf_path;
  const std::vector<models::JointPrediction>& joints = *inputs.joints;
  const fs::path mesh_dir = inputs.mesh_dir.value_or(urdf.parent_path());
  exporters::Ros2PackageOptions options;
  options.gazebo_control = true;
  options.sim = plan.sim;
  // Keeps the case of the robot name, so "Rover" gives Rover_control. It has to match the folder
  // generate_control_package writes, or the simulator block would point at a package that does not
  // exist.
  options.controllers_pkg = plan.robot_name + "_control";
  const exporters::Ros2Package description =
      exporters::export_ros2_package(src_root, plan.robot_name, urdf, mesh_dir, joints, inputs.parts, options);
  out.warnings.insert(out.warnings.end(), description.warnings.begin(), description.warnings.end());
  const std::size_t movable = movable_count(joints);
  const std::string urdf_text = util::read_text_file(urdf);
  generate_control_package(plan, src_root, joints, urdf_text);
  // The motion-planning exporter writes nothing without a movable joint.
  const bool moveit = is_set(plan.manipulation) && movable > 0;
  // The bring-up is written before these stacks, so this set tells it in advance which ones will
  // exist. Each condition has to agree with the writer further down, or the launch file would
  // include an absent package.
  std::set<std::string> stages;
  if (moveit) stages.insert("moveit");
  if (wants_nav2_package(plan)) stages.insert("nav2");
  if (wants_slam_package(plan)) stages.insert("slam");
  const GeneratedPackage bringup =
      generate_bringup_package(plan, src_root,
                               {.urdf_name = urdf.filename().string(),
                                .movable_joint_count = movable,
                                .spawn_z = spawn_height_for_urdf(urdf),
                                .stages_written = stages});
  out.warnings.insert(out.warnings.end(), bringup.warnings.begin(), bringup.warnings.end());
  // The navigation and SLAM frames follow the control package's base frame.
  const std::string base_frame = base_frame_id(joints);
  if (wants_nav2_package(plan)) {
    const ScanFrame scan = scan_frame_of(xml::parse(urdf_text), plan, base_frame);
    if (scan.warning) out.warnings.push_back(*scan.warning);
    generate_nav2_package(plan, src_root, base_frame, scan.frame);
  }
  // Called without a condition, unlike the navigation writer: the function decides for itself
  // whether the plan gets a package.
  const SlamPackage slam = generate_slam_package(plan, src_root, base_frame);
  out.warnings.insert(out.warnings.end(), slam.warnings.begin(), slam.warnings.end());
  generate_perception_package(plan, src_root);
  if (is_set(plan.manipulation)) {
    const fs::path final_urdf = description.urdf;
    std::optional<std::string> text;
    std::error_code ec;
    // The error_code overload turns a failed lookup into false instead of an exception, so the
    // exporter then gets no text but still the input URDF's path.
    if (fs::is_regular_file(final_urdf, ec)) text = util::read_text_file(final_urdf);
    exporters::export_moveit_config(plan.robot_name, joints, src_root, text, urdf);
  }
  write_readme(plan, ws_root);
  if (inputs.retrieval_provenance) write_notice(*inputs.retrieval_provenance, ws_root);
}

}  // namespace

std::string skeleton_package_xml(std::string_view pkg, std::string_view robot_name) {
  return package_manifest(pkg, "Auto-generated ROS 2 workspace package for " + std::string(robot_name) +
                                   " (vantorel ros2 workflow).",
                          {});
}

std::string skeleton_cmakelists(std::string_view pkg) { return package_cmakelists(pkg); }

Workspace generate_workspace(const schema::StackPlan& plan, const fs::path& out_dir, const WorkspaceInputs& inputs) {
  plan.validate();
  // An empty joint list still counts as given and takes the full route.
  const bool full = inputs.urdf_path.has_value() && inputs.joints.has_value();
  // Called only for its exception, as the result is dropped. It has to stay ahead of
  // create_directories so that a refused target leaves no folder behind.
  if (full) schema::resolve_sim_packages(plan.distro, plan.sim);
  Workspace out;
  out.root = inside(out_dir, plan.robot_name + "_ws");
  const fs::path src_root = out.root / "src";
  fs::create_directories(src_root);
  if (full) {
    generate_full(plan, out.root, src_root, inputs, out);
  } else {
    generate_minimal_stub(plan, src_root);
  }
  return out;
}

}  // namespace vantorel::ros2::generate
