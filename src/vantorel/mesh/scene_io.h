#pragma once
// Mesh files through Assimp: scenes with named nodes and world transforms in,
// binary STL, OBJ and GLB out.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// One mesh instance of a scene: the geometry in its own frame, the node's
// world transform, and the names. Geometry shared by several nodes is one
// shared_ptr target, so it is never copied per node.
struct SceneNode {
  std::string node_name;      // the scene node's name (may be empty)
  std::string geometry_name;  // the mesh's own name in the file (may be empty)
  std::shared_ptr<const TriMesh> geometry;
  Eigen::Isometry3d world_from_node = Eigen::Isometry3d::Identity();
  // Non-rigid transforms (scale, shear) are kept exactly here.
  Eigen::Matrix4d world_transform = Eigen::Matrix4d::Identity();

  // The geometry with the world transform applied (a new mesh).
  TriMesh world_mesh() const;
};

struct LoadedScene {
  // Depth-first in the file's node order: one entry per (node, mesh) pair.
  std::vector<SceneNode> nodes;
  // True when the file format always loads as a scene (glTF/GLB, DAE, 3MF),
  // false for single-mesh formats (STL, OBJ, PLY, OFF).
  bool is_scene_format = false;
};

// Reads a mesh file. Vertices are kept exactly as stored (no welding, no
// reordering, no unit or up-axis change); faces are triangulated. Throws
// MeshError with Assimp's message when the file cannot be read.
LoadedScene load_scene(const std::filesystem::path& path);

// Reads a file and concatenates all its nodes in world coordinates.
TriMesh load_mesh(const std::filesystem::path& path);

// Writers. Throw MeshError when the file cannot be written.
void export_stl(const TriMesh& mesh, const std::filesystem::path& path);  // binary
void export_obj(const TriMesh& mesh, const std::filesystem::path& path);

struct NamedMesh {
  std::string name;
  const TriMesh* mesh = nullptr;
  std::optional<models::Rgba> color;
};
// A GLB scene with one named node per mesh (world coordinates, identity
// transforms).
void export_glb(const std::vector<NamedMesh>& meshes, const std::filesystem::path& path);

}  // namespace vantorel::mesh
