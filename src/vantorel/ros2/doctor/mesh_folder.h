#pragma once
// The fixed description's own mesh folder, <robot>_doctor_meshes/ beside the
// fixed file: every mesh the input names and the resolver finds is copied in
// under a name unique there, and the generated collision hulls are written
// beside them. The fixed file names them relative to its own folder
// ("<robot>_doctor_meshes/base.stl"), so it can be moved, downloaded or
// handed to the physics screen and to MuJoCo, which read meshes below the
// URDF's folder only and want one mesh folder with distinct names. The
// folder is made when the first file is written into it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "vantorel/corpus/mesh_resolver.h"
#include "vantorel/export/ros2/package_meshes.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/xacro/packages.h"

namespace vantorel::ros2::doctor {

class MeshFolder {
 public:
  // `dir` is the folder itself; the fixed file lives in its parent.
  explicit MeshFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}

  const std::filesystem::path& dir() const { return dir_; }

  // The reference the fixed file carries for `name` in the folder:
  // "<folder name>/<name>".
  std::string reference(const std::string& name) const;

  // Copies the regular file `source` into the folder (once per file, its
  // links resolved) and returns the reference to the copy; a file that
  // already lies in the folder is referenced where it is. nullopt when the
  // file is no regular file, has no mesh suffix or cannot be copied: the
  // reference then stays as written.
  std::optional<std::string> copy_in(const std::filesystem::path& source);

  // A fresh file name for the convex hull of link `label`:
  // "<safe stem>_hull.stl", then "<safe stem>_2_hull.stl", ... (no name
  // taken by a copy or an earlier hull in any letter case).
  std::string hull_name(const std::string& label);

  // Makes the folder when it is not there yet.
  void create() const;

  // The file a reference of the fixed file names, when it is one of this
  // folder's copies or hulls.
  std::optional<std::filesystem::path> file_of(const std::string& reference) const;

  // Records that `name` was written into the folder (a hull).
  void note_written(const std::string& name);

  // Whether the reference names a file this run wrote (a hull), not one
  // the input gave.
  bool wrote(const std::string& reference) const { return written_.contains(reference); }

 private:
  bool taken(const std::string& name) const;
  std::filesystem::path dir_;
  exporters::ClaimedMeshes claimed_;
  std::set<std::string> taken_folded_;  // every name handed out, lower-cased
  std::map<std::string, std::filesystem::path> by_reference_;
  std::set<std::string> written_;
};

// What a run keeps of the meshes it has read, vertices and faces together:
// some 100 MiB. A mesh named again once the cache has started over is read
// again.
inline constexpr std::size_t MESH_CACHE_ROWS = std::size_t{1} << 22;

// The file behind a mesh reference of the tree being repaired: the mesh
// folder's copies first, then the resolver. A file is read once per run
// while the cache holds it: descriptions name the same wheel or finger mesh
// on many links, and every read goes through the reader worker (whose
// budget bounds each file: reader_worker.h).
struct MeshLookup {
  const corpus::MeshResolver& resolver;
  const MeshFolder* folder = nullptr;
  // A "package://<pkg>/<rest>" reference is looked for first as <rest> in
  // the folder these packages find for <pkg>, as the xacro step finds it.
  const xacro::PackageResolver* packages = nullptr;
  std::optional<std::filesystem::path> find(const std::string& reference) const;
  // The file behind a reference of the input: its package, then the
  // resolver; nullopt when neither finds a regular file.
  std::optional<std::filesystem::path> find_input(const std::string& reference) const;
  // The mesh as `mesh::load_mesh` reads `file`; throws as it does.
  mesh::TriMesh load(const std::filesystem::path& file) const;
  // What `load` has read and keeps, by file, and their rows together.
  mutable std::map<std::filesystem::path, mesh::TriMesh> loaded = {};
  mutable std::size_t loaded_rows = 0;
};

}  // namespace vantorel::ros2::doctor
