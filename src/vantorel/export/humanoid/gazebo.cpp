#include "vantorel/export/humanoid/gazebo.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include "vantorel/export/ros2/gazebo_config.h"
#include "vantorel/export/humanoid/base.h"
#include "vantorel/export/humanoid/players.h"
#include "vantorel/export/humanoid/texts.h"
#include "vantorel/export/humanoid/urdf.h"
#include "vantorel/export/ros2/package_meshes.h"
#include "vantorel/export/ros2/package.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackageDirs[] = {"urdf", "meshes", "worlds", "launch", "config", "scripts"};

// The named URDF inside the export, or the first regular *.urdf file of the
// export's own listing in path order (a listing's raw order differs between
// file systems).
fs::path locate_urdf(const fs::path& export_dir, std::string_view urdf_name) {
  if (!urdf_name.empty()) return util::contained_path(export_dir, urdf_name);
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(export_dir, ec), end; !ec && it != end; it.increment(ec)) {
    // As a shell's *.urdf: hidden files do not match.
    const std::string name = util::path_name(it->path());
    if (!name.starts_with('.') && name.ends_with(".urdf") && it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (found.empty()) {
    throw fs::filesystem_error("no *.urdf file in the export directory", export_dir,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return *std::min_element(found.begin(), found.end(), util::path_order_less);
}

// The <ros2_control> block over the driven joints, named as the URDF names
// them. The block names an interface joint "j_" + its record's child, so a
// joint whose own name lacks the prefix has its entry renamed back (entries
// stand in joint order); without that, gz_ros2_control would look for a joint
// the URDF does not have.
std::string with_ros2_control(const std::string& text, const std::vector<std::string>& joints,
                              const std::string& pkg) {
  if (text.find("<ros2_control") != std::string::npos) return text;
  std::vector<models::JointPrediction> records;
  records.reserve(joints.size());
  for (const std::string& joint : joints) {
    records.push_back({.parent = "",
                       .child = joint.starts_with("j_") ? joint.substr(2) : joint,
                       .kind = models::JointKind::REVOLUTE});
  }
  std::string block = generate_ros2_control_block(records, pkg, "gz", pkg);
  constexpr std::string_view kEntry = "  <joint name=\"";
  std::size_t at = 0;
  for (const std::string& joint : joints) {
    at = block.find(kEntry, at);
    if (at == std::string::npos) break;
    at += kEntry.size();
    const std::size_t end = block.find('"', at);
    const std::string name = xml::escape_attribute(joint);
    block.replace(at, end - at, name);
    at += name.size();
  }
  return splice_before_robot_end(text, block);
}

// Every `filename="meshes/` as `filename="package://<pkg>/meshes/`; other
// forms of a reference stay as written.
std::string package_mesh_uris(std::string_view text, std::string_view pkg) {
  constexpr std::string_view kFrom = "filename=\"meshes/";
  const std::string to = "filename=\"package://" + xml::escape_attribute(pkg) + "/meshes/";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at; (at = text.find(kFrom, pos)) != std::string_view::npos; pos = at + kFrom.size()) {
    out.append(text.substr(pos, at - pos)).append(to);
  }
  out.append(text.substr(pos));
  return out;
}

// Everything the package's files are made of, computed before any is written.
struct PackagePlan {
  std::string robot, pkg, urdf_text, launch, player_name, player;
  std::vector<std::string> joints;
  std::vector<std::string> nested_meshes;  // below meshes/, as the URDF names them
};

// The files below a sub-folder of the export's meshes/ that a
// `filename="meshes/<sub>/..."` reference names: this system's exports keep
// a robot's meshes in meshes/<robot>/, and the package must carry what its
// URDF points at. Other files of sub-folders are left behind.
std::vector<std::string> referenced_nested_meshes(std::string_view urdf_text, const fs::path& meshes_dir) {
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen;
  for (const std::string& raw : mesh_filenames(urdf_text)) {
    const std::string reference = attribute_text(raw);
    if (!reference.starts_with("meshes/") || reference.find('/', 7) == std::string::npos) continue;
    if (!nested_mesh_file(meshes_dir, reference)) continue;
    if (std::string relative = reference.substr(7); seen.insert(relative).second) found.push_back(std::move(relative));
  }
  return found;
}

PackagePlan plan_package(const fs::path& export_dir, std::string_view robot_name, const PerformanceOptions& options) {
  if (options.driver != "ros2_control" && options.driver != "gz") {
    throw std::invalid_argument("driver must be 'ros2_control' or 'gz'");
  }
  const fs::path urdf_path = locate_urdf(export_dir, options.urdf_name);
  PackagePlan plan;
  plan.robot = robot_name.empty() ? util::path_stem(urdf_path) : std::string(robot_name);
  check_robot_name(plan.robot);
  plan.pkg = plan.robot + "_perform";
  std::string text = util::read_text_file(urdf_path);
  const xml::Element root = xml::parse(text);
  plan.nested_meshes = referenced_nested_meshes(text, export_dir / "meshes");
  plan.joints = humanoid_movable_joints(root);
  if (plan.joints.empty()) {
    throw std::invalid_argument(util::path_name(urdf_path) + " has no movable joints to perform");
  }
  JointLimits limits = humanoid_joint_limits(root);
  for (auto& [joint, bounds] : limits) bounds = {util::py_round(bounds[0], 6), util::py_round(bounds[1], 6)};

  text = package_mesh_uris(text, plan.pkg);
  if (options.pin_base) {
    // A URDF with a world link already gets no rail from the pinning, so
    // nothing may drive one.
    const bool rail = options.walk && !has_world_link(text);
    const double lift = rest_pose_ground_lift(root, export_dir);
    text = pin_base_to_world(text, humanoid_root_link(root), lift, options.face_yaw, options.walk);
    if (rail) {
      plan.joints.emplace_back(WALK_RAIL_JOINT);
      limits.emplace_back(std::string(WALK_RAIL_JOINT), std::array<double, 2>{-1000.0, 1000.0});
    }
  }
  const std::string urdf_name = plan.robot + ".urdf";
  if (options.driver == "gz") {
    text = inject_before_robot_end(text, joint_position_controllers(plan.joints, plan.robot));
    plan.launch = gz_native_launch_py(plan.pkg, plan.robot, urdf_name, options.default_motion);
    plan.player_name = "motion_player_gz.py";
    plan.player = native_player(plan.robot, options.default_motion, plan.joints, limits);
  } else {
    text = with_ros2_control(text, plan.joints, plan.pkg);
    plan.launch = launch_py(plan.pkg, plan.robot, urdf_name, options.default_motion);
    plan.player_name = "motion_player.py";
    plan.player = trajectory_player(plan.pkg, options.default_motion, plan.joints, limits);
  }
  plan.urdf_text = std::move(text);
  return plan;
}

// `file` at `target` with its modification time and permission bits.
void copy_mesh(const fs::path& file, const fs::path& target) {
  if (fs::exists(target) && fs::equivalent(file, target)) return;
  fs::create_directories(target.parent_path());
  fs::copy_file(file, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::status(file).permissions());
  fs::last_write_time(target, fs::last_write_time(file));
}

// Every regular file directly in the export's meshes/ (a link only when it
// resolves inside that folder) in path order, then the referenced files of
// its sub-folders at their own relative paths; nothing else below it.
void copy_meshes(const fs::path& export_dir, const std::vector<std::string>& nested, const fs::path& dest) {
  const fs::path meshes = export_dir / "meshes";
  std::error_code ec;
  if (!fs::is_directory(meshes, ec)) return;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(meshes)) {
    if (entry.is_regular_file() && util::resolves_inside(entry.path(), meshes)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end(), util::path_order_less);
  for (const fs::path& file : files) copy_mesh(file, util::contained_path(dest, util::path_name(file)));
  for (const std::string& relative : nested) {
    copy_mesh(util::contained_path(meshes, relative), util::contained_path(dest, relative));
  }
}

}  // namespace

std::string performance_robot_name(const fs::path& export_dir, std::string_view robot_name,
                                   const PerformanceOptions& options) {
  return robot_name.empty() ? util::path_stem(locate_urdf(export_dir, options.urdf_name)) : std::string(robot_name);
}

// What a ROS build takes for a package name: it warns about upper case (a
// URDF's stem often has it, and such packages build), and refuses anything
// but ASCII letters, digits, '_' and '-', or a first character of '_' or
// '-'. Refused before anything is written, with a name that would do,
// made as the description package's name is (ros_package_stem).
void check_performance_package_name(const std::string& robot) {
  const std::string package = robot + "_perform";
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  const auto allowed = [&](char c) { return alnum(c) || c == '_' || c == '-'; };
  if (alnum(package.front()) && std::all_of(package.begin(), package.end(), allowed)) return;
  throw std::invalid_argument("the robot name '" + util::clip_text(robot, 120) + "' makes the package name '" +
                              util::clip_text(package, 140) +
                              "', which no ROS build accepts (only letters, digits, '_' and '-', starting with a "
                              "letter or digit): give another with -n, such as -n " + ros_package_stem(robot));
}

void to_json(Json& j, const PerformancePackage& p) {
  j = Json{{"path", util::pure_path_text(p.path)},
           {"package_name", p.package_name},
           {"joints", p.joints},
           {"motions", p.motions}};
}

void from_json(const Json& j, PerformancePackage& p) {
  p.path = j.at("path").get<std::string>();
  p.package_name = j.at("package_name").get<std::string>();
  p.joints = j.at("joints").get<std::vector<std::string>>();
  p.motions = j.at("motions").get<std::vector<std::string>>();
}

std::vector<std::string> joints_the_motions_drive(const std::vector<std::string>& joints) {
  std::vector<std::string> driven;
  for (const auto& [joint, base_side] : joint_bases_of(joints)) {
    const bool drives = std::any_of(MOTIONS().begin(), MOTIONS().end(), [&](const auto& named) {
      return std::any_of(named.second.tracks.begin(), named.second.tracks.end(), [&](const MotionTrack& track) {
        const bool one_sided = track.sides == "left" || track.sides == "right";
        return track.base == base_side.base && (!one_sided || track.sides == base_side.side);
      });
    });
    if (drives) driven.push_back(joint);
  }
  return driven;
}

PerformancePackage generate_performance_package(const fs::path& export_dir, const fs::path& out_dir,
                                                std::string_view robot_name, const PerformanceOptions& options) {
  const PackagePlan plan = plan_package(export_dir, robot_name, options);
  const fs::path dir = util::contained_path(out_dir, plan.pkg);
  for (const std::string_view sub : kPackageDirs) fs::create_directories(dir / sub);

  util::write_text_file(util::contained_path(dir / "urdf", plan.robot + ".urdf"), plan.urdf_text);
  copy_meshes(export_dir, plan.nested_meshes, dir / "meshes");
  util::write_text_file(util::contained_path(dir / "worlds", plan.robot + "_world.sdf"), performance_world_sdf(plan.robot));
  if (options.driver != "gz") util::write_text_file(dir / "config" / "controllers.yaml", performance_controllers_yaml(plan.joints));
  util::write_text_file(dir / "config" / "motions.json", motions_json());
  util::write_text_file(dir / "launch" / "perform.launch.py", plan.launch);
  util::write_text_file(dir / "scripts" / plan.player_name, plan.player);
  util::write_text_file(dir / "package.xml", performance_package_xml(plan.pkg, options.driver));
  util::write_text_file(dir / "CMakeLists.txt", performance_cmakelists(plan.pkg, plan.player_name));
  util::write_text_file(dir / "README.md",
                        performance_readme(plan.pkg, plan.robot, known_motions(), options.default_motion, options.driver));
  return {.path = dir, .package_name = plan.pkg, .joints = plan.joints, .motions = known_motions()};
}

}  // namespace vantorel::exporters
