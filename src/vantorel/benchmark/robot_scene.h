#pragma once
// Ground truth from a robot description: every link's visual geometry placed
// at the rest pose (all joints at zero), and the description's joints
// collapsed onto the links that have geometry. This is what a user hands
// the converter when they export a robot's rest pose from CAD, and what the
// end-to-end evaluation and the real-input tests score against.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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
};

struct RobotScene {
  std::string robot_name;
  // One entry per link that has visual geometry, in description order, world frame.
  std::vector<std::pair<std::string, mesh::TriMesh>> links;
  std::vector<TrueJoint> joints;

  // The link with geometry that hangs from no other (the first such in
  // description order); empty for a scene without links.
  std::string root() const;
};

// Reads `urdf`; mesh references ("package://<pkg>/...", relative) resolve
// against the description's folders and must stay inside `robots_root`.
// Visuals whose mesh cannot be resolved or read are left out. Throws
// std::runtime_error on a malformed description.
RobotScene build_robot_scene(const std::filesystem::path& urdf, const std::filesystem::path& robots_root);

// Every robot description under `robots_root` (`<robot>/urdf/*.urdf` and
// `<robot>/robots/*.urdf`), sorted.
std::vector<std::filesystem::path> find_robot_urdfs(const std::filesystem::path& robots_root);

// The scene's links, each turned by `rotation` about the world origin.
RobotScene rotated_scene(const RobotScene& scene, const Eigen::Matrix3d& rotation);

// Writes the scene's links as one GLB scene, one named node per link.
void save_scene_glb(const RobotScene& scene, const std::filesystem::path& glb);

}  // namespace vantorel::benchmark
