#include "vantorel/export/moveit/moveit.h"

#include <future>
#include <map>
#include <set>

#include "vantorel/assemble/frames.h"
#include "vantorel/export/moveit/controllers.h"
#include "vantorel/export/moveit/limits.h"
#include "vantorel/export/moveit/rviz.h"
#include "vantorel/export/moveit/texts.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/joints/actuation.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"

namespace vantorel::exporters {
namespace fs = std::filesystem;

namespace {

// What the package reads of the description package's URDF, from one parse
// of its text: the root's robot name and the joints' limits (none of either
// when the text is absent or not well-formed XML).
struct UrdfReading {
  std::optional<std::string> robot_name;
  std::map<std::string, UrdfLimit> limits;
};

UrdfReading read_urdf(const std::optional<std::string>& urdf_text) {
  if (!urdf_text) return {};
  std::optional<xml::Element> root;
  try {
    root.emplace(xml::parse(*urdf_text));
  } catch (const xml::ParseError&) {
    return {};
  }
  return {urdf_robot_name(*root), urdf_joint_limits(*root)};
}

// The joints with the position range the URDF gives them where it gives
// both bounds. MoveIt bounds every joint by the URDF, so a named pose taken
// from another range (a record without limits, whose URDF carries the
// finish's placeholder range) could lie outside the joint's bounds.
std::vector<models::JointPrediction> with_urdf_ranges(const std::vector<models::JointPrediction>& joints,
                                                      const std::map<std::string, UrdfLimit>& limits) {
  std::vector<models::JointPrediction> ranged = joints;
  for (auto& joint : ranged) {
    const auto it = limits.find(assemble::joint_name(joint.child));
    if (it != limits.end() && it->second.lower && it->second.upper) {
      joint.limits = std::pair{*it->second.lower, *it->second.upper};
    }
  }
  return ranged;
}

}  // namespace

std::string moveit_package_name(std::string_view robot_name) { return ros_package_stem(robot_name) + "_moveit_config"; }

std::optional<fs::path> export_moveit_config(std::string_view robot_name,
                                             const std::vector<models::JointPrediction>& joints,
                                             const fs::path& out_dir, const std::optional<std::string>& urdf_text,
                                             const std::optional<fs::path>& urdf_path, const MoveItServices& services,
                                             const std::optional<std::string>& license) {
  const std::vector<PlanningGroup> groups = build_planning_groups(joints);
  if (groups.empty()) return std::nullopt;
  check_robot_name(robot_name);
  const std::string name(robot_name);
  const std::string pkg = moveit_package_name(robot_name);
  const fs::path root = util::contained_path(out_dir, pkg);
  const fs::path config = root / "config";
  fs::create_directories(config);
  fs::create_directories(root / "launch");
  const std::optional<std::string> text = urdf_text && !urdf_text->empty() ? urdf_text : std::optional<std::string>{};

  // A robot of thousands of joints has a long URDF: its copy's text (and the
  // root link) is made beside the parse for the robot name and limits. The
  // files are written in their order all the same, so a failed write leaves
  // the ones before it.
  struct UrdfCopy {
    std::string text;
    std::string root_link;
  };
  std::future<std::optional<UrdfCopy>> copy = std::async(std::launch::async, [&]() -> std::optional<UrdfCopy> {
    if (!text) return std::nullopt;
    // The copy names the description package's meshes; MuJoCo finds them
    // in that package, a sibling of this one.
    return UrdfCopy{with_mujoco_meshdir(inject_mock_ros2_control(*text, joints, robot_name),
                                        "../../" + ros2_package_name(robot_name) + "/meshes/"),
                    urdf_root_link(*text)};
  });
  const UrdfReading urdf = read_urdf(text);
  std::optional<std::string> srdf_name = urdf.robot_name;
  if (!srdf_name || srdf_name->empty()) srdf_name = name;
  std::vector<std::string> passive;
  for (const auto& joint : joints) {
    if (joints::held_passive(joint)) passive.push_back(assemble::joint_name(joint.child));
  }
  util::write_text_file(util::contained_path(config, name + ".srdf"),
                        generate_srdf(*srdf_name, groups, disabled_collision_pairs(joints),
                                      build_group_states(groups, with_urdf_ranges(joints, urdf.limits)), passive));
  const std::set<std::string> uncommanded = uncommanded_joints(joints);
  util::write_text_file(config / "moveit_controllers.yaml", generate_moveit_controllers_yaml(groups, uncommanded));
  util::write_text_file(config / "kinematics.yaml", kinematics_yaml(groups));
  util::write_text_file(config / "ompl_planning.yaml", ompl_planning_yaml(groups));
  util::write_text_file(config / "pilz_cartesian_limits.yaml", PILZ_CARTESIAN_LIMITS_YAML);
  util::write_text_file(config / "joint_limits.yaml", joint_limits_yaml(joints, urdf.limits));
  util::write_text_file(config / "ros2_controllers.yaml", ros2_controllers_yaml(groups, uncommanded));

  std::string fixed_frame = "base_link";
  if (std::optional<UrdfCopy> made = copy.get()) {
    util::write_text_file(util::contained_path(config, name + ".urdf"), made->text);
    fixed_frame = std::move(made->root_link);
  }
  std::optional<RobotBox> box;
  if (urdf_path && services.robot_box) box = services.robot_box(*urdf_path);
  util::write_text_file(
      config / "moveit.rviz",
      moveit_rviz_config(robot_name, fixed_frame, box ? std::optional<double>(box->diagonal) : std::nullopt,
                         box ? std::optional<Eigen::Vector3d>(box->centre) : std::nullopt));

  std::vector<std::string> told_already;
  util::write_text_file(root / "package.xml", moveit_package_xml(pkg, robot_name, ros2_package_name(robot_name),
                                                                 package_license(license, told_already)));
  util::write_text_file(root / "CMakeLists.txt", moveit_cmakelists(pkg));
  for (const MoveItLaunch launch : kMoveItLaunches) {
    util::write_text_file(root / "launch" / moveit_launch_file(launch), moveit_launch(launch, robot_name, pkg));
  }
  return root;
}

}  // namespace vantorel::exporters
