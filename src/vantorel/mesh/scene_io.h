#pragma once
// Mesh files: scenes with named nodes and world transforms in (through
// Assimp, in the reader worker: reader_worker.h; a plainly binary STL read
// directly, stl_binary.h), binary STL, OBJ and GLB out.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/stl_binary.h"
#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// One geometry of the file, in its own frame, as stored.
struct SceneGeometry {
  std::string name;  // the mesh's own name in the file (may be empty)
  std::shared_ptr<const TriMesh> mesh;
  // Its display colour (0..1) from its material, texture and vertex
  // colours; none when the file gives it none.
  std::optional<models::Rgba> color;
};

// One mesh instance of a scene: the geometry in its own frame, the node's
// world transform, and the names. Geometry shared by several nodes is one
// shared_ptr target, so it is never copied per node.
struct SceneNode {
  std::string node_name;      // the scene node's name (may be empty)
  std::string geometry_name;  // the mesh's own name in the file (may be empty)
  Index geometry_index = -1;  // into LoadedScene::geometries
  std::shared_ptr<const TriMesh> geometry;
  // The world transform as an isometry; exact only when it is rigid.
  Eigen::Isometry3d world_from_node = Eigen::Isometry3d::Identity();
  // The world transform exactly, non-rigid parts (scale, shear) included:
  // the product of the transforms of the node and all its ancestors.
  Eigen::Matrix4d world_transform = Eigen::Matrix4d::Identity();
  std::optional<models::Rgba> color;  // the geometry's colour
  // The names of the nodes above this one, the scene's root first: the
  // assemblies a CAD export nests its parts in.
  std::vector<std::string> ancestors = {};
  // The node of the file that places this mesh, numbered in the file's own
  // way: the entries of one node's meshes (a glTF mesh's primitives, a
  // Collada node's geometries, an OBJ group's materials) share it; -1 where
  // the reader does not tell.
  std::int64_t file_node = -1;

  // The geometry with the world transform applied (a new mesh; a mirroring
  // transform also reverses the faces, see transformed()).
  TriMesh world_mesh() const;
};

struct LoadedScene {
  // Depth-first in the file's node order: one entry per (node, mesh) pair.
  // Assimp gives one mesh per material or primitive, so a node of a glTF mesh
  // with two primitives, or an OBJ group with two materials, yields two.
  std::vector<SceneNode> nodes;
  // Every geometry the importer read, in its order; a node-less geometry is
  // here but in no node (the glTF importer reads only meshes nodes use).
  std::vector<SceneGeometry> geometries;
  // True when the file format always loads as a scene (glTF/GLB, DAE, 3MF),
  // false for single-mesh formats (STL, OBJ, PLY, OFF).
  bool is_scene_format = false;
  // Set by load_scene, which makes every geometry itself, so that
  // release_geometry may move one out instead of copying it.
  bool owns_geometry = false;
};

// Reads a mesh file. Vertices are kept exactly as the importer gives them (no
// welding, no reordering, no unit or up-axis change: a Collada file's unit
// scale and up axis are ignored); polygons are triangulated, points and lines
// are left out of the faces. STL files arrive with three vertices per face.
// Throws MeshError "cannot read mesh file '<file>': <why>" when the file
// cannot be read or is refused (Assimp's message, a structural check, a
// reference outside the file's folder, a zip entry, polygon or node depth
// cap), and "cannot read mesh file '<file>' (the reader worker <status>)" when
// the reader worker crashed, timed out or hit its memory limit on it. Messages
// name the file, never its folder.
LoadedScene load_scene(const std::filesystem::path& path);

// The geometry of scene.nodes[node] in its own frame, for the caller to
// keep: moved out of a scene that owns its geometry when no other node and
// nothing outside the scene holds it (the scene's copy is left empty),
// copied otherwise. An empty mesh for a node without geometry.
TriMesh release_geometry(LoadedScene& scene, std::size_t node);

// A single-mesh file read straight into the mesh `process` makes of what
// load_scene's one node holds, when that can be done while reading (a binary
// STL that read_binary_stl takes: read_binary_stl_welded); with it the
// largest magnitude of any finite coordinate in the file. std::nullopt for
// any other file, which load_scene then reads.
std::optional<WeldedStl> load_welded_mesh(const std::filesystem::path& path);
// The same for the file's bytes, read already (`path` names the file's kind).
std::optional<WeldedStl> load_welded_mesh(const std::filesystem::path& path, std::string_view bytes);

// Reads a file and concatenates all its nodes in world coordinates, in node
// order (no welding). Holds at most the importer's copy and the result.
TriMesh load_mesh(const std::filesystem::path& path);

// Writers. Throw MeshError when the file cannot be written.
void export_stl(const TriMesh& mesh, const std::filesystem::path& path);  // binary
// The bytes export_stl writes.
std::string stl_bytes(const TriMesh& mesh);
void export_obj(const TriMesh& mesh, const std::filesystem::path& path);

struct NamedMesh {
  std::string name;
  const TriMesh* mesh = nullptr;
  std::optional<models::Rgba> color;
  // The node's transform; absent: the identity (the mesh in world
  // coordinates).
  std::optional<Eigen::Matrix4d> transform = std::nullopt;
};
// A GLB (binary glTF 2.0) scene with one root node per mesh, in list order,
// each node and its mesh named `name` (its transform as the node's matrix,
// positions as 32-bit floats, 32-bit indices). A mesh without faces gives a
// node without geometry.
void export_glb(const std::vector<NamedMesh>& meshes, const std::filesystem::path& path);

// The same for arrays held elsewhere (a part's own), read where they are.
struct NamedArrays {
  std::string name;
  const Vertices* vertices = nullptr;
  const Faces* faces = nullptr;  // null: no faces
  std::optional<models::Rgba> color;
  std::optional<Eigen::Matrix4d> transform = std::nullopt;  // as NamedMesh's
};
void export_glb_arrays(const std::vector<NamedArrays>& meshes, const std::filesystem::path& path);

}  // namespace vantorel::mesh
