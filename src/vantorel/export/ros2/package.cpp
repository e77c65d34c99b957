#include "vantorel/export/ros2/package.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "vantorel/export/ros2/gazebo_config.h"
#include "vantorel/export/multirotor/gazebo.h"
#include "vantorel/export/multirotor/package.h"
#include "vantorel/export/ros2/package_meshes.h"
#include "vantorel/export/ros2/controllers.h"
#include "vantorel/export/ros2/package_texts.h"
#include "vantorel/export/ros2/rviz_config.h"
#include "vantorel/export/ros2/sensor_splice.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/ros2/model_from_urdf/link_transforms.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

namespace vantorel::exporters {
namespace fs = std::filesystem;

namespace {

// The URDF file's text with every line end a line feed. Throws when it
// cannot be read or is not UTF-8.
std::string read_urdf_text(const fs::path& urdf_path) {
  std::string bytes = util::read_text_file(urdf_path);
  if (!util::is_valid_utf8(bytes)) {
    throw std::runtime_error("the URDF '" + urdf_path.string() + "' is not valid UTF-8");
  }
  if (bytes.find('\r') == std::string::npos) return bytes;
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      text += bytes[i];
    } else {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
  }
  return text;
}

// The packaged URDF before its mesh references are rewritten: sensor blocks,
// then the flight plugins (always for Gazebo Sim), then, for a robot that
// does not fly, the ros2_control block when asked for.
std::pair<std::string, std::optional<MultirotorSizing>> packaged_text(
    std::string text, std::string_view robot_name, const std::string& pkg,
    const std::vector<models::JointPrediction>& joints, const std::vector<models::AssemblyPart>& parts,
    const Ros2PackageOptions& options) {
  text = inject_sensor_blocks(text, parts);
  auto [flying, sizing] = inject_multirotor_gazebo(text, joints, robot_name, "gz");
  text = std::move(flying);
  if (options.gazebo_control && !sizing) {
    // The block names this package by its real (ROS) name, which the Gazebo
    // launch resolves; the robot name may differ from it.
    const std::string controllers =
        options.controllers_pkg && !options.controllers_pkg->empty() ? *options.controllers_pkg : pkg;
    text = inject_ros2_control(text, joints, robot_name, options.sim, controllers);
  }
  return {std::move(text), std::move(sizing)};
}

// The meshes the text names (and those directly in `mesh_dir`), each with
// its name in the package.
struct MeshPackaging {
  ClaimedMeshes claimed;
  MeshPlan plan;
  std::vector<std::string> textures_left_out;
  std::vector<fs::path> truncated_searches;
};

MeshPackaging plan_package_meshes(const std::string& text, const fs::path& out_dir, const fs::path& urdf_path,
                                  const fs::path& mesh_dir) {
  const MeshRoots roots = package_mesh_roots(mesh_dir, urdf_path, out_dir);
  MeshNameSearch by_name(roots.by_name);
  MeshPackaging out;
  out.plan = plan_mesh_copies(text, roots, by_name, out.claimed);
  claim_mesh_folder(mesh_dir, out.claimed);
  out.textures_left_out = claim_mesh_textures(out.claimed);
  out.truncated_searches = by_name.truncated();
  return out;
}

// What copying the meshes came to, into the package and its warnings.
void record_mesh_copies(const MeshPackaging& meshes, MeshCopies copies, Ros2Package& package) {
  package.meshes_copied = std::move(copies.copied);
  package.meshes_unresolved = meshes.plan.unresolved;
  package.copy_failures = std::move(copies.failed);
  for (const auto& uri : meshes.plan.unresolved) {
    package.warnings.push_back("[WARNING] ROS 2 package: mesh '" + uri +
                               "' was not found inside the mesh or URDF folders; the packaged URDF keeps it as written");
  }
  for (const std::string& line : meshes.textures_left_out) package.warnings.push_back("[WARNING] ROS 2 package: " + line);
  for (const auto& [name, why] : package.copy_failures) {
    package.warnings.push_back("[WARNING] ROS 2 package: mesh '" + name + "' could not be copied: " + why);
  }
  for (const auto& root : meshes.truncated_searches) {
    package.warnings.push_back("[WARNING] ROS 2 package: the mesh search by name stopped after " +
                               std::to_string(kMaxNameSearchEntries) + " entries in '" + root.string() + "'");
  }
}

// The packaged URDF's drive layout: a car's steered axles, else its drive
// wheels, read from one parse of the text; any failure means none. The
// wheels are looked for among the wheels (a caster rolls where it is pushed,
// a spinning sensor is no wheel), and without wheels among every joint but
// the rotors: a multirotor's spin left and right of its centre line too, but
// it drives on none of them. A wheel held passive is never among
// them, nor its mate across the base (passive_mates).
struct DriveLayout {
  std::optional<SteeredAxles> steering;
  std::optional<DiffDriveWheels> wheels;
};

// The wheels of `full` (the layout as it stands with the wheels a person
// marked passive) that stand across the base from one of `passive` at its
// station, each the wheel of the other side nearest to it fore and aft in
// the root link's frame: the mate of its pair. A pair with one driven wheel
// drives no differential base, so the mate leaves the layout with it, as
// the pair leaves the drive file.
std::set<std::string> passive_mates(const xml::Element& root, const DiffDriveWheels& full,
                                    const std::vector<models::JointPrediction>& passive) {
  namespace mfu = ros2::model_from_urdf;
  const mfu::LinkTransforms frames = mfu::link_world_transforms(root, mfu::joints_from_urdf(root, false));
  const auto fore_aft = [&](const std::string& link) -> std::optional<double> {
    const mfu::Transform* t = frames.find(link);
    return t != nullptr ? std::optional<double>((*t)(0, 3)) : std::nullopt;
  };
  std::set<std::string> mates;
  for (const models::JointPrediction& wheel : passive) {
    const bool left = std::ranges::find(full.left_children, wheel.child) != full.left_children.end();
    const bool right = std::ranges::find(full.right_children, wheel.child) != full.right_children.end();
    const std::optional<double> at = fore_aft(wheel.child);
    if (left == right || !at) continue;
    std::optional<std::pair<double, std::string>> nearest;
    for (const std::string& other : left ? full.right_children : full.left_children) {
      const std::optional<double> x = fore_aft(other);
      if (!x) continue;
      const double gap = std::abs(*x - *at);
      if (!nearest || gap < nearest->first) nearest = std::pair{gap, other};
    }
    if (nearest) mates.insert(nearest->second);
  }
  return mates;
}

DriveLayout detect_drive(const std::string& text, const std::vector<models::JointPrediction>& joints,
                         const Ros2PackageServices& services) {
  if (!services.detect_ackermann_axles && !services.detect_diff_drive_wheels) return {};
  std::optional<xml::Element> root;
  try {
    root.emplace(xml::parse(text));
  } catch (const std::exception&) {
    return {};
  }
  DriveLayout layout;
  if (services.detect_ackermann_axles) {
    try {
      // The corners are placed by walking the URDF's own joints, whose
      // origins are in their parents' frames (the conversion's are in the
      // world's).
      const auto axles = services.detect_ackermann_axles(*root, ros2::model_from_urdf::joints_from_urdf(*root, false));
      if (axles) layout.steering = steered_axles(*axles, joints);
    } catch (const std::exception&) {
      // No steering read: the wheels may still be.
    }
  }
  if (layout.steering || !services.detect_diff_drive_wheels) return layout;
  try {
    std::vector<models::JointPrediction> candidates = drive_wheel_candidates(joints);
    const std::vector<models::JointPrediction> passive = held_passive_wheels(joints);
    if (!passive.empty()) {
      std::vector<models::JointPrediction> with_passive = candidates;
      with_passive.insert(with_passive.end(), passive.begin(), passive.end());
      if (const auto full = services.detect_diff_drive_wheels(*root, with_passive)) {
        const std::set<std::string> mates = passive_mates(*root, *full, passive);
        std::erase_if(candidates, [&](const models::JointPrediction& joint) { return mates.contains(joint.child); });
      }
    }
    layout.wheels = services.detect_diff_drive_wheels(*root, candidates);
  } catch (const std::exception&) {
    // No wheels read.
  }
  return layout;
}

std::optional<RobotBox> robot_box(const fs::path& urdf_path, const Ros2PackageServices& services) {
  if (!services.robot_box) return std::nullopt;
  try {
    return services.robot_box(urdf_path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void write_flight_files(const fs::path& dir, std::string_view robot_name, const std::string& pkg,
                        const std::string& urdf_name, const MultirotorSizing& sizing) {
  util::write_text_file(util::contained_path(dir / "worlds", std::string(robot_name) + "_world.sdf"),
                        world_sdf(pkg, robot_name));
  util::write_text_file(dir / "model.config", model_config(pkg, robot_name, urdf_name));
  util::write_text_file(dir / "config" / "gz_bridge.yaml", bridge_config(robot_name));
  util::write_text_file(dir / "launch" / "flight.launch.py", flight_launch(pkg, robot_name, urdf_name));
  util::write_text_file(dir / "FLIGHT.md", flight_readme(pkg, robot_name, urdf_name, sizing));
}

}  // namespace

// The robot name becomes a file name (worlds/<robot>_world.sdf) and the
// package folder's source: it must be one component that stays where it is
// joined. The finish's safe_name always gives one.
void check_robot_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("the robot name '" + std::string(name) + "' is not a single path component");
  }
}

std::string ros_package_stem(std::string_view robot_name) {
  std::string stem;
  bool gap = false;
  for (const char c : robot_name) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
    if (!lower && !upper && !digit) {
      gap = true;
      continue;
    }
    if (gap && !stem.empty()) stem += '_';
    gap = false;
    stem += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (stem.empty() || !(stem.front() >= 'a' && stem.front() <= 'z')) stem = stem.empty() ? "robot" : "robot_" + stem;
  return stem;
}

std::string ros2_package_name(std::string_view robot_name) { return ros_package_stem(robot_name) + "_description"; }

std::string package_license(const std::optional<std::string>& license, std::vector<std::string>& warnings) {
  if (license && !util::py_strip(*license).empty()) return std::string(util::py_strip(*license));
  warnings.push_back("[WARNING] package.xml names the licence '" + std::string(UNSTATED_LICENSE) +
                     "': none was given; pass --license <SPDX identifier> (e.g. BSD-3-Clause) before sharing the "
                     "package");
  return std::string(UNSTATED_LICENSE);
}

Ros2Package export_ros2_package(const fs::path& out_dir, std::string_view robot_name, const fs::path& urdf_path,
                                const fs::path& mesh_dir, const std::vector<models::JointPrediction>& joints,
                                const std::vector<models::AssemblyPart>& parts, const Ros2PackageOptions& options) {
  check_robot_name(robot_name);
  Ros2Package package;
  package.package_name = ros2_package_name(robot_name);
  const std::string& pkg = package.package_name;
  const fs::path dir = util::contained_path(out_dir, pkg);
  package.package_dir = dir;
  for (const std::string_view sub : PACKAGE_DIRS) fs::create_directories(dir / sub);
  const std::string urdf_name = util::path_name(urdf_path);

  auto [text, sizing] = packaged_text(read_urdf_text(urdf_path), robot_name, pkg, joints, parts, options);
  package.multirotor = sizing.has_value();
  const MeshPackaging meshes = plan_package_meshes(text, out_dir, urdf_path, mesh_dir);
  // A robot of thousands of parts has as many meshes to copy, which waits on
  // the file system, and a long text to rewrite and parse for its drive,
  // which keeps the processor busy: the two run side by side. The copies
  // read nothing the text's writing or parsing touch.
  std::future<MeshCopies> copying = std::async(std::launch::async, [&meshes, &dir] {
    return copy_planned_meshes(meshes.claimed, dir / "meshes");
  });
  // MuJoCo looks for every mesh of the copy by its file name in one folder:
  // the package's own, beside urdf/.
  text = with_mujoco_meshdir(rewrite_mesh_uris(text, pkg, meshes.plan.uri_to_dest), "../meshes/");
  package.urdf = util::contained_path(dir / "urdf", urdf_name);
  util::write_text_file(package.urdf, text);
  if (options.urdf_written) options.urdf_written(package.urdf, text);
  const auto [steering, wheels] = detect_drive(text, joints, options.services);
  record_mesh_copies(meshes, copying.get(), package);
  package.wheels = wheels.has_value();
  package.steering = steering.has_value();

  util::write_text_file(dir / "package.xml", package_xml(pkg, package_license(options.license, package.warnings),
                                                        package.multirotor, control_plugin_packages(text)));
  util::write_text_file(dir / "CMakeLists.txt", cmakelists(pkg));
  fs::create_directories(dir / "env-hooks");
  util::write_text_file(dir / "env-hooks" / (pkg + ".dsv.in"), GAZEBO_ENV_HOOK);
  util::write_text_file(dir / "launch" / "display.launch.py", display_launch(pkg, urdf_name));
  util::write_text_file(dir / "launch" / "watch_rviz.launch.py", watch_rviz_launch(pkg));
  // With the ros2_control block in the URDF, the Gazebo launch starts the
  // controllers of controllers.yaml; without it nothing would serve them.
  const bool controlled = options.gazebo_control && !sizing;
  // The box is measured on the exported URDF, whose mesh references resolve
  // as written; the copy's package URIs resolve only in a sourced workspace.
  package.box = robot_box(urdf_path, options.services);
  // A free root's frame is the URDF's origin, where Gazebo spawns it: the
  // robot goes in as high as its lowest point lies below that frame, so it
  // stands on the ground as the conversion set it (a base welded to the
  // world link has its lowest point on the ground already).
  const double spawn_z = package.box ? util::py_round(std::max(0.0, -package.box->bottom), 4) : 0.0;
  util::write_text_file(dir / "launch" / "gazebo.launch.py",
                        gazebo_launch(pkg, urdf_name, robot_name,
                                      controlled ? controller_names(joints, wheels, steering) : std::vector<std::string>{},
                                      spawn_z));
  util::write_text_file(dir / "config" / "controllers.yaml", controllers_yaml(joints, wheels, steering));
  util::write_text_file(dir / "config" / "ros2_control_hardware.xacro", hardware_stub_xacro(joints, wheels, steering));
  if (sizing) write_flight_files(dir, robot_name, pkg, urdf_name, *sizing);

  package.fixed_frame = urdf_root_link(text);
  const std::optional<double> diagonal = package.box ? std::optional<double>(package.box->diagonal) : std::nullopt;
  const std::optional<Eigen::Vector3d> focal = package.box ? std::optional(package.box->centre) : std::nullopt;
  util::write_text_file(dir / "rviz" / (pkg + ".rviz"), rviz_config(robot_name, package.fixed_frame, diagonal, focal));
  return package;
}

}  // namespace vantorel::exporters
