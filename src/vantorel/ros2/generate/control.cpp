#include "vantorel/ros2/generate/control.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "vantorel/assemble/frames.h"
#include "vantorel/export/escape.h"
#include "vantorel/export/moveit/limits.h"
#include "vantorel/export/ros2/controllers.h"
#include "vantorel/ros2/generate/texts.h"
#include "vantorel/ros2/schema/sim_targets.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::generate {

namespace fs = std::filesystem;
using models::JointKind;
using models::JointPrediction;

namespace {

const Json& entry_value(const Json& entry, std::string_view key) {
  if (!entry.is_object() || !entry.contains(key)) {
    throw MissingKeyError("controller entry has no '" + std::string(key) + "'");
  }
  return entry.at(std::string(key));
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : util::py_str(value); }

std::string yaml_key(const Json& value) { return exporters::yaml_scalar(text_of(value)); }

std::vector<std::string> names_of(const std::vector<Json>& entries) {
  std::vector<std::string> names;
  for (const Json& entry : entries) names.push_back(text_of(entry_value(entry, "name")));
  return names;
}

constexpr std::string_view kDiffDriveKeys[] = {"left_wheel_names", "right_wheel_names", "wheel_separation",
                                               "wheel_radius"};
constexpr std::string_view kAckermannKeys[] = {"front_wheels_names", "rear_wheels_names", "wheelbase",
                                               "front_wheel_track",  "rear_wheel_track",  "front_wheels_radius",
                                               "rear_wheels_radius"};

void copied_keys(std::vector<std::string>& lines, const Json& entry, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) lines.push_back("    " + std::string(key) + ": " + yaml_value(entry_value(entry, key)));
}

void parameter_lines(std::vector<std::string>& lines, const Json& entry, const std::string& base_frame) {
  const std::string type = text_of(entry_value(entry, "type"));
  const std::string frame = exporters::yaml_scalar(base_frame);
  if (type.find("diff_drive_controller") != std::string::npos) {
    copied_keys(lines, entry, kDiffDriveKeys);
    // Unstamped, unlike the description package's own file: the workspace's
    // navigation and teleoperation stacks publish plain Twist commands.
    for (const char* line : {"    use_stamped_vel: false", "    publish_rate: 50.0", "    odom_frame_id: odom"}) {
      lines.emplace_back(line);
    }
    lines.push_back("    base_frame_id: " + frame);
    lines.emplace_back("    enable_odom_tf: true");
  } else if (type.find("ackermann_steering_controller") != std::string::npos) {
    copied_keys(lines, entry, kAckermannKeys);
    for (const char* line : {"    reference_timeout: 1.0", "    front_steering: true", "    open_loop: false",
                             "    use_stamped_vel: false", "    odom_frame_id: odom"}) {
      lines.emplace_back(line);
    }
    lines.push_back("    base_frame_id: " + frame);
  } else {
    lines.emplace_back("    joints:");
    if (entry.contains("joints")) {
      const Json& joints = entry.at("joints");
      if (joints.is_array()) {
        for (const Json& name : joints) lines.push_back("      - " + yaml_key(name));
      } else {
        lines.push_back("      - " + yaml_key(joints));
      }
    }
    if (type.find("joint_trajectory_controller") != std::string::npos) {
      for (const char* line : {"    command_interfaces:", "      - position", "    state_interfaces:",
                               "      - position", "      - velocity"}) {
        lines.emplace_back(line);
      }
    }
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? "\n" : "") + lines[i];
  return out;
}

}  // namespace

bool is_movable(JointKind kind) {
  return kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS || kind == JointKind::PRISMATIC;
}

std::size_t movable_count(const std::vector<JointPrediction>& joints) {
  std::size_t count = 0;
  for (const JointPrediction& j : joints) count += is_movable(j.kind) ? 1 : 0;
  return count;
}

std::string base_frame_id(const std::vector<JointPrediction>& joints) {
  std::set<std::string> children;
  for (const JointPrediction& j : joints) children.insert(j.child);
  std::vector<std::string> roots;
  for (const JointPrediction& j : joints) {
    if (children.contains(j.parent)) continue;
    if (std::find(roots.begin(), roots.end(), j.parent) == roots.end()) roots.push_back(j.parent);
  }
  return roots.size() == 1 ? roots.front() : "base_link";
}

std::vector<Json> controller_entries(const schema::StackPlan& plan, const std::vector<JointPrediction>& joints) {
  const std::size_t movable = movable_count(joints);
  if (movable == 0) return {};
  if (!plan.controllers.empty()) return plan.controllers;
  Json names = Json::array();
  for (const JointPrediction& j : joints) {
    if (is_movable(j.kind)) names.push_back(assemble::joint_name(j.child));
  }
  return {Json{{"name", "arm_controller"},
               {"type", "joint_trajectory_controller/JointTrajectoryController"},
               {"joints", std::move(names)}}};
}

std::vector<std::string> controller_names(const schema::StackPlan& plan, std::size_t movable_joints) {
  if (movable_joints == 0) return {};
  if (!plan.controllers.empty()) return names_of(plan.controllers);
  return {"arm_controller"};
}

std::string unspawned_controllers_warning(const schema::StackPlan& plan, std::size_t movable_joints) {
  if (movable_joints != 0 || plan.controllers.empty()) return "";
  std::string names;
  for (const Json& entry : plan.controllers) {
    const std::string name = entry.is_object() && entry.contains("name") ? text_of(entry.at("name")) : "?";
    names += (names.empty() ? "" : ", ") + name;
  }
  return "planned controllers " + names +
         " are not configured or spawned: the robot has no movable joint, so no controller manager runs";
}

std::string control_package_xml(std::string_view pkg, std::string_view robot_name) {
  std::vector<std::string> deps;
  for (std::string_view name : schema::CONTROL_PACKAGES) deps.emplace_back(name);
  return package_manifest(pkg, "ros2_control configuration for " + std::string(robot_name) +
                                   " (vantorel ros2 workflow).",
                          deps);
}

std::string control_cmakelists(std::string_view pkg) { return package_cmakelists(pkg, "config"); }

std::string controllers_yaml(const schema::StackPlan& plan, const std::vector<JointPrediction>& joints) {
  const std::vector<Json> entries = controller_entries(plan, joints);
  const std::string base_frame = base_frame_id(joints);
  std::vector<std::string> lines = {"# Auto-generated by vantorel -- ros2_control configuration.",
                                    "controller_manager:",
                                    "  ros__parameters:",
                                    "    update_rate: " + std::to_string(exporters::CONTROLLER_UPDATE_RATE_HZ) + "  # Hz",
                                    "    joint_state_broadcaster:",
                                    "      type: joint_state_broadcaster/JointStateBroadcaster"};
  for (const Json& entry : entries) {
    lines.push_back("    " + yaml_key(entry_value(entry, "name")) + ":");
    lines.push_back("      type: " + yaml_key(entry_value(entry, "type")));
  }
  lines.emplace_back("");
  for (const Json& entry : entries) {
    lines.push_back(yaml_key(entry_value(entry, "name")) + ":");
    lines.emplace_back("  ros__parameters:");
    parameter_lines(lines, entry, base_frame);
    lines.emplace_back("");
  }
  return joined(lines);
}

namespace {

// The <limit> numbers of the URDF's joints by their child link, the key the
// joint list shares with the description.
std::map<std::string, exporters::UrdfLimit> limits_by_child(const std::optional<std::string>& urdf_text) {
  std::map<std::string, exporters::UrdfLimit> out;
  if (!urdf_text || urdf_text->empty()) return out;
  const std::map<std::string, exporters::UrdfLimit> by_name = exporters::urdf_joint_limits(*urdf_text);
  if (by_name.empty()) return out;
  const xml::Element robot = xml::parse(*urdf_text);
  for (const xml::Element& joint : robot.children) {
    const std::string* name = joint.tag == "joint" ? joint.get("name") : nullptr;
    const xml::Element* child = joint.tag == "joint" ? joint.find("child") : nullptr;
    const std::string* link = child ? child->get("link") : nullptr;
    if (!name || !link) continue;
    if (const auto found = by_name.find(*name); found != by_name.end()) out[*link] = found->second;
  }
  return out;
}

}  // namespace

std::string joint_limits_yaml(const std::vector<JointPrediction>& joints, const std::optional<std::string>& urdf_text) {
  std::vector<std::string> lines = {
      "# Auto-generated by vantorel -- joint_limits.yaml.",
      "# Position limits are from the inferred/measured model. Velocity and effort are",
      "# the robot description's own <limit> values; a value marked \"# seeded\" is a",
      "# PLACEHOLDER the description does not give -- replace it with real actuator",
      "# specs before trusting it for a real robot.",
      "joint_limits:"};
  const std::map<std::string, exporters::UrdfLimit> described = limits_by_child(urdf_text);
  const auto value = [](const std::optional<double>& own, double seed) {
    return own ? util::float_repr(*own) : util::float_repr(seed) + "  # seeded";
  };
  for (const JointPrediction& j : joints) {
    if (!is_movable(j.kind)) continue;
    const auto found = described.find(j.child);
    const exporters::UrdfLimit limit = found == described.end() ? exporters::UrdfLimit{} : found->second;
    lines.push_back("  " + exporters::yaml_scalar(assemble::joint_name(j.child)) + ":");
    lines.emplace_back("    has_velocity_limits: true");
    lines.push_back("    max_velocity: " + value(limit.velocity, kDefaultVelocity));
    lines.emplace_back("    has_effort_limits: true");
    lines.push_back("    max_effort: " + value(limit.effort, kDefaultEffort));
    lines.push_back(std::string("    has_position_limits: ") + (j.limits ? "true" : "false"));
    if (j.limits) {
      lines.push_back("    min_position: " + exporters::yaml_float(j.limits->first));
      lines.push_back("    max_position: " + exporters::yaml_float(j.limits->second));
    }
  }
  return joined(lines);
}

fs::path generate_control_package(const schema::StackPlan& plan, const fs::path& src_root,
                                  const std::vector<JointPrediction>& joints,
                                  const std::optional<std::string>& urdf_text) {
  const std::string pkg = plan.robot_name + "_control";
  const fs::path root = inside(src_root, pkg);
  fs::create_directories(root / "config");
  write_file(root / "package.xml", control_package_xml(pkg, plan.robot_name));
  write_file(root / "CMakeLists.txt", control_cmakelists(pkg));
  write_file(root / "config" / "controllers.yaml", controllers_yaml(plan, joints));
  write_file(root / "config" / "joint_limits.yaml", joint_limits_yaml(joints, urdf_text));
  return root;
}

}  // namespace vantorel::ros2::generate
