#pragma once
// Ground truth from a robot description: every link's visual geometry placed
// at the rest pose (all joints at zero), and the description's joints
// collapsed onto the links that have geometry. This is what a user hands
// the converter when they export a robot's rest pose from CAD, and what the
// end-to-end evaluation and the real-input tests score against. The scene
// comes one part per link (the link's visuals as one mesh) or one part per
// body, as a CAD or per-part mesh export gives it: a servo and its bracket,
// a housing and its covers, each coloured sub-mesh of a DAE its own part.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/benchmark/samples.h"
#include "vantorel/corpus/urdf_model.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::benchmark {

// One joint of the description between two links that carry geometry.
struct TrueJoint {
  std::string parent;  // nearest ancestor link that has geometry
  std::string child;
  std::string type;    // the first movable joint type on the way up, else "fixed"
  // The movable joint's axis and origin in the world (root link) frame; the
  // unit z axis and the origin for a fixed one.
  mesh::Vec3 axis_world = mesh::Vec3::UnitZ();
  mesh::Vec3 origin_world = mesh::Vec3::Zero();
  std::string joint = {};  // the name of that movable joint; empty for a fixed one
  int movable_joints = 0;  // movable joints between the two links (more than one: no single joint)
};

struct RobotScene {
  std::string robot_name;
  // One entry per part, in description order (links, their visuals, each
  // file's nodes), world frame: per link, named after it; per body, named by
  // the file's own names, made unique in that order ("name", "name_2", ...).
  std::vector<std::pair<std::string, mesh::TriMesh>> links;
  std::vector<TrueJoint> joints;  // between links, whatever the mode
  // Per part, the link it belongs to; empty when every part is a link of its
  // own (one part per link).
  std::vector<std::string> link_of = {};
  // Per part, its display colour where the file gives one; empty: none.
  std::vector<std::optional<models::Rgba>> colors = {};

  // The link part `i` belongs to.
  const std::string& link_of_part(std::size_t i) const { return link_of.empty() ? links[i].first : link_of[i]; }
  // The link with geometry that hangs from no other (the first such in
  // description order); empty for a scene without links.
  std::string root() const;
  // The links that have geometry, each once, in the order of their first part.
  std::vector<std::string> link_names() const;
};

// Reads `urdf`; mesh references ("package://<pkg>/...", relative) resolve
// against the description's folders and must stay inside `robots_root`.
// Visuals whose mesh cannot be resolved or read are left out. Throws
// std::runtime_error on a malformed description.
RobotScene build_robot_scene(const std::filesystem::path& urdf, const std::filesystem::path& robots_root,
                             SceneMode mode = SceneMode::kLinks);

// A description whose links with geometry are loaded once, in their own
// link frames, to be placed at any joint configuration: every scene it gives
// has the same links in the same order, each with the same vertices in the
// same order, so that the poses correspond vertex by vertex.
class PosableRobot {
 public:
  // Reads `urdf` and its meshes as build_robot_scene does.
  PosableRobot(const std::filesystem::path& urdf, const std::filesystem::path& robots_root,
               SceneMode mode = SceneMode::kLinks);

  const Description& description() const { return description_; }

  // The scene with every joint at zero (mimic offsets not applied), exactly
  // as build_robot_scene gives it.
  RobotScene at_rest() const;
  // The scene with the joints at `positions` (corpus::UrdfModel::
  // link_transforms: mimic followers from their leaders); its true joints'
  // axes and origins in that scene's world frame.
  RobotScene at(const corpus::JointPositions& positions) const;
  // The parts at `positions` as one GLB scene, one node per part in part
  // order: each node holds the part's mesh in its link's frame and places it
  // by the link's transform, as a CAD export of the posed assembly would, so
  // a reader that welds each mesh before placing it welds every pose alike.
  void save_glb(const corpus::JointPositions& positions, const std::filesystem::path& glb) const;

 private:
  RobotScene placed(const std::map<std::string, Eigen::Matrix4d>& transforms) const;

  struct LocalPart {
    std::string name;
    std::string link;
    mesh::TriMesh mesh;  // in the link's frame
    std::optional<models::Rgba> color;
  };

  Description description_;
  std::string robot_name_;
  SceneMode mode_ = SceneMode::kLinks;
  std::vector<LocalPart> local_parts_;
};

// Every robot description in the robot folders of `robots_root`, at any
// depth the corpus walk looks (`<robot>/urdf/*.urdf`, `<robot>/*.urdf`,
// `<robot>/examples/<name>/urdf/*.urdf`, any suffix case): the files of
// corpus::find_urdf_files that lie inside a robot folder and pass
// corpus::is_robot_description, sorted. Throws
// std::filesystem::filesystem_error when the root is no folder.
std::vector<std::filesystem::path> find_robot_urdfs(const std::filesystem::path& robots_root);

// The robot folder of a description found under `robots_root`: the first
// component of its path there (the description's own folder when it does
// not lie under the root).
std::string robot_folder(const std::filesystem::path& urdf, const std::filesystem::path& robots_root);

// The scene's links, each turned by `rotation` about the world origin.
RobotScene rotated_scene(const RobotScene& scene, const Eigen::Matrix3d& rotation);

// Writes the scene's parts as one GLB scene, one named node per part (per
// link or per body), in part order, each node's vertices in the mesh's order
// and its colour where the scene has one.
void save_scene_glb(const RobotScene& scene, const std::filesystem::path& glb);

// The robot's parts at `positions` as one GLB scene (PosableRobot::save_glb):
// the files of two configurations correspond node by node and vertex by
// vertex.
void save_posed_glb(const PosableRobot& robot, const corpus::JointPositions& positions,
                    const std::filesystem::path& glb);

}  // namespace vantorel::benchmark
