#pragma once
// Ground truth from a robot description: every link's visual geometry placed
// at the rest pose (all joints at zero), and the description's joints
// collapsed onto the links that have geometry. Used to measure joint
// inference on real robots.

#include <filesystem>
#include <string>
#include <vector>

#include "vantorel/mesh/trimesh.h"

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

// Every description under `robots_root`: the ".urdf" files in each robot
// folder's "urdf" or "robots" sub-folder, sorted.
std::vector<std::filesystem::path> robot_descriptions(const std::filesystem::path& robots_root);

}  // namespace vantorel::test_support
