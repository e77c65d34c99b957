#pragma once
// Ground truth from a robot description: every link's visual geometry placed
// at the rest pose (all joints at zero), and the description's joints
// collapsed onto the links that have geometry. Used to measure joint
// inference on real robots.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::test_support {

struct TrueJoint {
  std::string parent;  // nearest ancestor link that has geometry
  std::string child;
  std::string type;  // the first movable joint type on the way up, else "fixed"
  mesh::Vec3 axis_world = mesh::Vec3::UnitZ();
  mesh::Vec3 origin_world = mesh::Vec3::Zero();
};

struct RobotScene {
  std::string robot_name;
  // One entry per link that has visual geometry, in description order, world frame.
  std::vector<std::pair<std::string, mesh::TriMesh>> links;
  std::vector<TrueJoint> joints;
};

// Reads `urdf`; mesh file names ("package://.../<robot>_description/..." or
// relative) are resolved against `robots_root` and the file's folder. Throws
// std::runtime_error on a malformed description or an unreadable mesh.
RobotScene build_robot_scene(const std::filesystem::path& urdf, const std::filesystem::path& robots_root);

// Every robot description under `robots_root` (`<robot>/urdf/*.urdf` and
// `<robot>/robots/*.urdf`), sorted.
std::vector<std::filesystem::path> find_robot_urdfs(const std::filesystem::path& robots_root);

// Writes the scene's links as one GLB scene, one named node per link.
void save_scene_glb(const RobotScene& scene, const std::filesystem::path& glb);

// A description at rest pose, saved as a GLB scene.
struct RobotGlb {
  std::filesystem::path urdf;
  RobotScene scene;
  std::filesystem::path glb;  // <dir>/<urdf stem>.glb
};
// Every description under `robots_root` with at least two links, in order.
std::vector<RobotGlb> robot_glbs(const std::filesystem::path& robots_root, const std::filesystem::path& dir);

// How many true joints derived joints reproduce: the same parent and child,
// the pair in either direction, and the same kind family (revolute and
// continuous count as one) on a same-direction pair.
struct JointScore {
  int truth = 0;
  int pairs = 0;
  int undirected = 0;
  int kinds = 0;
  JointScore& operator+=(const JointScore& o);
};
JointScore score_joints(const std::vector<TrueJoint>& truth, const std::vector<models::JointPrediction>& derived);

}  // namespace vantorel::test_support
