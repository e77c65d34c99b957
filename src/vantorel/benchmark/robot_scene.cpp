/*
 * Turns a URDF description into world-space meshes plus the true joints between the links that
 * have geometry. PosableRobot reads the files once and keeps its parts in link frames; placed()
 * then copies them into the world for one set of link transforms and collapses the joints that run
 * through links without geometry. The free functions build a scene in one call, find and name
 * descriptions in a folder tree, rotate a scene and write GLB files. Part names, link names and
 * transforms are tied together by link name throughout.
 */
#include "vantorel/benchmark/robot_scene.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <map>
#include <optional>
#include <set>

#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::benchmark {
namespace {

// An empty type counts as not movable, and so does "floating", which therefore ends up as "fixed"
// when no other joint on the way moves.
bool is_movable(const std::string& type) { return type != "fixed" && type != "floating" && !type.empty(); }

// The collapsed joint above `child`: up the description to the nearest link
// with geometry, taking the first movable joint met on the way. Absent for
// the root and for a link whose ancestors carry no geometry.
std::optional<TrueJoint> collapse_above(const std::string& child, const Description& description,
                                        const std::map<std::string, std::size_t>& joint_of_child,
                                        const std::map<std::string, Eigen::Matrix4d>& transforms,
                                        const std::set<std::string>& with_geometry) {
  TrueJoint truth;
  truth.child = child;
  // Guards against joints that form a loop: meeting a link twice ends the walk, and the result is
  // absent.
  std::set<std::string> seen;
  std::string link = child;
  while (seen.insert(link).second) {
    const auto found = joint_of_child.find(link);
    if (found == joint_of_child.end()) return std::nullopt;
    const corpus::Joint& joint = description.joints[found->second];
    // The increment counts each movable joint on the way, but only the first one met, nearest to
    // `child`, sets type, name, axis and origin. Going up through fixed, revolute and prismatic
    // gives type "revolute" and movable_joints 2.
    if (is_movable(joint.type) && truth.movable_joints++ == 0) {
      truth.type = joint.type;
      truth.joint = joint.name;
      // `link` is still the joint's child here, and in URDF the child link's frame sits at the
      // joint, with the axis given in that frame. The pose must be looked up before `link` moves
      // on to the parent.
      const auto pose = transforms.find(link);
      if (pose != transforms.end()) {
        // URDF's default axis is x, also for an <axis> without xyz.
        mesh::Vec3 axis = mesh::Vec3::UnitX();
        if (joint.axis && joint.axis_canonical != "zero") axis = mesh::Vec3((*joint.axis)[0], (*joint.axis)[1], (*joint.axis)[2]);
        // Only the rotation applies to a direction. Normalizing makes the result independent of
        // the length written in the file, so "0 0 2" and "0 0 1" agree.
        truth.axis_world = (pose->second.topLeftCorner<3, 3>() * axis).normalized();
        truth.origin_world = pose->second.topRightCorner<3, 1>();
      }
    }
    link = joint.parent;
    if (with_geometry.contains(link)) {
      truth.parent = link;
      // With no movable joint on the path, the two links are rigidly connected, and joint name,
      // axis and origin keep their initial values.
      if (truth.movable_joints == 0) truth.type = "fixed";
      return truth;
    }
  }
  return std::nullopt;
}

}  // namespace

// The first link, in part order, that is no scene joint's child. If every link is a child, the
// first part's link is used; a scene without parts gives an empty string.
std::string RobotScene::root() const {
  std::set<std::string> children;
  for (const auto& j : joints) children.insert(j.child);
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!children.contains(link_of_part(i))) return link_of_part(i);
  }
  return links.empty() ? std::string() : link_of_part(0);
}

// Several parts can belong to one link, so names are deduplicated while the order of first
// appearance is kept.
std::vector<std::string> RobotScene::link_names() const {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (seen.insert(link_of_part(i)).second) out.push_back(link_of_part(i));
  }
  return out;
}

PosableRobot::PosableRobot(const std::filesystem::path& urdf, const std::filesystem::path& robots_root, SceneMode mode)
    : description_(read_description(urdf, contained_mesh_resolver(urdf, robots_root))), mode_(mode) {
  corpus::ParsedRobot parsed{.name = "", .path = ""};
  if (const auto doc = corpus::read_urdf_document(urdf, parsed)) {
    const std::string* name = doc->robot().get("name");
    robot_name_ = name != nullptr ? *name : "";
  }
  // Which links hang from the root does not depend on the configuration.
  const std::map<std::string, Eigen::Matrix4d> rest = description_.link_transforms();
  // Shared by all links, so that part names are made unique across the whole robot and not just
  // within one link.
  std::set<std::string> taken;
  for (const auto& link : description_.links) {
    // Links that do not hang from the root have no transform. Dropping them here is what lets
    // placed() and save_glb() look up each part's link with at(), which throws on a missing key.
    if (!rest.contains(link.name)) continue;
    // In this mode a link becomes a single part named after itself, without a colour. Otherwise
    // each body of each visual becomes its own part, moved by the visual's origin into the link
    // frame.
    if (mode == SceneMode::kLinks) {
      std::optional<mesh::TriMesh> local = link_local_mesh(description_, link.name);
      if (!local || local->num_faces() == 0) continue;
      local_parts_.push_back({link.name, link.name, std::move(*local), std::nullopt});
      continue;
    }
    for (const corpus::Visual& visual : link.visuals) {
      for (VisualBody& body : visual_bodies(description_, visual)) {
        mesh::apply_transform(body.mesh, visual.origin);
        local_parts_.push_back({unique_part_name(body.name, taken), link.name, std::move(body.mesh), body.color});
      }
    }
  }
}

RobotScene PosableRobot::placed(const std::map<std::string, Eigen::Matrix4d>& transforms) const {
  RobotScene scene;
  scene.robot_name = robot_name_;
  std::set<std::string> with_geometry;
  for (const LocalPart& part : local_parts_) {
    // A copy is moved, so the stored part stays in its link frame and successive poses do not add
    // up.
    mesh::TriMesh world = part.mesh;
    mesh::apply_transform(world, transforms.at(part.link));
    with_geometry.insert(part.link);
    scene.links.emplace_back(part.name, std::move(world));
    // link_of and colors run parallel to links in this mode and stay empty in the other.
    if (mode_ == SceneMode::kBodies) {
      scene.link_of.push_back(part.link);
      scene.colors.push_back(part.color);
    }
  }
  std::map<std::string, std::size_t> joint_of_child;
  // emplace keeps the first entry, so if two joints name the same child, the earlier one in the
  // description wins.
  for (std::size_t i = 0; i < description_.joints.size(); ++i) joint_of_child.emplace(description_.joints[i].child, i);
  // Runs once per link, not per part, so a link with three bodies still gets one joint. It needs
  // the complete with_geometry set, hence the separate loop after the parts.
  for (const std::string& child : scene.link_names()) {
    if (auto truth = collapse_above(child, description_, joint_of_child, transforms, with_geometry)) {
      scene.joints.push_back(std::move(*truth));
    }
  }
  return scene;
}

RobotScene PosableRobot::at_rest() const { return placed(description_.link_transforms()); }

RobotScene PosableRobot::at(const corpus::JointPositions& positions) const {
  return placed(description_.link_transforms(positions));
}

// Reads the files on each call; for several poses of one robot, keep a PosableRobot and call at().
RobotScene build_robot_scene(const std::filesystem::path& urdf, const std::filesystem::path& robots_root,
                             SceneMode mode) {
  return PosableRobot(urdf, robots_root, mode).at_rest();
}

std::vector<std::filesystem::path> find_robot_urdfs(const std::filesystem::path& robots_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overload reports a missing path as false, so a missing folder and a plain file
  // both end in the same exception.
  if (!fs::is_directory(robots_root, ec)) {
    throw fs::filesystem_error("no folder of robot descriptions", robots_root,
                               std::make_error_code(std::errc::not_a_directory));
  }
  std::vector<fs::path> urdfs;
  for (fs::path& urdf : corpus::find_urdf_files(robots_root)) {
    // A file loose in the root belongs to no robot folder.
    const fs::path rel = urdf.lexically_relative(robots_root);
    // The relative path must have at least two components: "ur5/arm.urdf" qualifies, "arm.urdf"
    // does not.
    if (std::distance(rel.begin(), rel.end()) < 2 || !corpus::is_robot_description(urdf)) continue;
    urdfs.push_back(std::move(urdf));
  }
  return urdfs;
}

// The first folder below the root: with root /r, /r/ur5/urdf/arm.urdf gives "ur5". A file outside
// the root, whose relative path is empty or starts with "..", gives the name of the folder it lies
// in.
std::string robot_folder(const std::filesystem::path& urdf, const std::filesystem::path& robots_root) {
  const std::filesystem::path rel = urdf.lexically_relative(robots_root);
  return rel.empty() || *rel.begin() == ".." ? urdf.parent_path().filename().string() : rel.begin()->string();
}

RobotScene rotated_scene(const RobotScene& scene, const Eigen::Matrix3d& rotation) {
  RobotScene out = scene;
  const Eigen::Matrix3d rt = rotation.transpose();
  // Vertices are stored as rows, so rotating each one by R means multiplying by R's transpose from
  // the right.
  for (auto& [name, m] : out.links) m.vertices = m.vertices * rt;
  for (auto& j : out.joints) {
    j.axis_world = rotation * j.axis_world;
    // Origins are points and turn about the world origin just as the vertices do, which keeps
    // joints and meshes aligned.
    j.origin_world = rotation * j.origin_world;
  }
  return out;
}

void save_scene_glb(const RobotScene& scene, const std::filesystem::path& glb) {
  std::vector<mesh::NamedMesh> named;
  named.reserve(scene.links.size());
  for (std::size_t i = 0; i < scene.links.size(); ++i) {
    const auto& [name, m] = scene.links[i];
    // The entry points at the scene's own mesh, so the scene must outlive `named`. Scenes without
    // colours pass nullopt.
    named.push_back({name, &m, i < scene.colors.size() ? scene.colors[i] : std::nullopt});
  }
  mesh::export_glb(named, glb);
}

void PosableRobot::save_glb(const corpus::JointPositions& positions, const std::filesystem::path& glb) const {
  const std::map<std::string, Eigen::Matrix4d> transforms = description_.link_transforms(positions);
  std::vector<mesh::NamedMesh> named;
  named.reserve(local_parts_.size());
  // Unlike placed(), this leaves the vertices in link frames and passes the pose along as a
  // transform, so no mesh is copied or rewritten per pose.
  for (const LocalPart& part : local_parts_) named.push_back({part.name, &part.mesh, part.color, transforms.at(part.link)});
  mesh::export_glb(named, glb);
}

void save_posed_glb(const PosableRobot& robot, const corpus::JointPositions& positions,
                    const std::filesystem::path& glb) {
  robot.save_glb(positions, glb);
}

}  // namespace vantorel::benchmark
