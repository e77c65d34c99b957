#pragma once
// A description package carries its own copy of every mesh its URDF names:
// each reference is found on disk, copied into the package's meshes/ under a
// name unique there, and rewritten to package://<pkg>/meshes/<name>. The
// common layout that keeps a link's visual and collision meshes under one
// file name in sibling folders (visual/Base.dae, collision/Base.dae) gets two
// copies, each reference pointing at its own; one file named twice is copied
// once.
//
// Resolution stays inside the folders it was given, because the package is
// handed to whoever asked for it: a URDF naming /etc/shadow, ../../id_rsa or
// a link out of its folder must not put that file into the package.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::exporters {

// The lower-case suffixes of the files a package takes as meshes (OBJ
// material libraries and STEP files included).
inline const std::set<std::string>& mesh_suffixes() {
  static const std::set<std::string> suffixes = {".stl", ".dae", ".obj", ".ply", ".glb",
                                                 ".gltf", ".mtl", ".step", ".stp"};
  return suffixes;
}

// Entries looked at per root by the name search before it gives up: a root
// holding a whole file tree must not stall an export.
inline constexpr std::size_t kMaxNameSearchEntries = 200000;

// Where mesh references are looked for.
struct MeshRoots {
  // A relative reference is joined to each in order; a join counts only when
  // the file it names resolves (links followed) inside that root.
  std::vector<std::filesystem::path> join = {};
  // Folders whose trees are searched by file name when no join found the
  // file: only files with a mesh suffix, no link followed out of the root.
  std::vector<std::filesystem::path> by_name = {};
  // Folders an absolute reference must resolve inside (besides `join`).
  std::vector<std::filesystem::path> absolute_inside = {};
};

// The roots of a package export, the export's own folders only: joins in
// the mesh folder and the URDF's folder; the name search in the same two;
// absolute references inside any of those or `out_dir`. Never the URDF
// folder's parent, which in the service is the folder of every job.
MeshRoots package_mesh_roots(const std::filesystem::path& mesh_dir, const std::filesystem::path& urdf_path,
                             const std::filesystem::path& out_dir);

// The distinct `filename` texts of `<mesh … filename="…"` elements, exactly
// as written (no trimming, no entity decoding), in order of first
// appearance.
std::vector<std::string> mesh_filenames(std::string_view urdf_text);

// Finds files by name below roots, each root's tree listed once (breadth
// first, entries of a folder in code-point order) and kept for later
// questions. Folders and links to folders are not entered; a link counts
// only when it resolves to a regular file inside its root.
class MeshNameSearch {
 public:
  explicit MeshNameSearch(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}
  // The first file called `name` (with a mesh suffix) in the first root that
  // has one, or nullopt.
  std::optional<std::filesystem::path> find(const std::string& name);
  // The roots whose listing stopped at kMaxNameSearchEntries.
  const std::vector<std::filesystem::path>& truncated() const { return truncated_; }

 private:
  const std::map<std::string, std::filesystem::path>& index(std::size_t root);
  std::vector<std::filesystem::path> roots_;
  std::map<std::size_t, std::map<std::string, std::filesystem::path>> indexes_;
  std::vector<std::filesystem::path> truncated_;
};

// The file a reference names, or nullopt. The text is trimmed, decoded as an
// XML attribute reader decodes it and a "package://<name>/" or
// "model://<name>/" prefix dropped; then an absolute path is taken when it
// resolves inside `roots.absolute_inside` or a join root, a relative one when
// it or one of its trailing component sequences (longest first, so
// "meshes/visual/a.dae" finds "visual/a.dae" in a mesh folder that is the
// package's meshes/) joined to a root resolves inside that root, and
// otherwise the last component is looked up by name.
std::optional<std::filesystem::path> resolve_mesh_file(std::string_view uri, const MeshRoots& roots,
                                                       MeshNameSearch& by_name);

// Destination names in meshes/ and their source files (absolute, links
// resolved), in the order they were claimed.
class ClaimedMeshes {
 public:
  // The destination name of `src`: its earlier name when it was claimed
  // before; its file name when that is free; else "<parent>_<name>", then
  // "<parent>_1_<name>", "<parent>_2_<name>", ... ("1_<name>", ... for a file
  // in the file-system root). /m/visual/Base.dae, /m/collision/Base.dae and
  // /n/collision/Base.dae get Base.dae, collision_Base.dae and
  // collision_1_Base.dae.
  std::string assign(const std::filesystem::path& src);
  // Claims `name` itself for `src`: true when it was free or is already
  // `src`'s, false (nothing claimed) when another file holds it.
  bool claim_as(const std::string& name, const std::filesystem::path& src);
  const std::vector<std::pair<std::string, std::filesystem::path>>& entries() const { return entries_; }

 private:
  const std::filesystem::path* source_of(const std::string& name) const;
  std::vector<std::pair<std::string, std::filesystem::path>> entries_;
  std::map<std::string, std::size_t> by_name_;                   // name -> entry
  std::map<std::filesystem::path, std::size_t> first_by_source_;  // source -> its first entry
};

// What planning found: reference text -> destination name, and the
// references that name no file (in order, left as written in the URDF).
struct MeshPlan {
  std::map<std::string, std::string> uri_to_dest = {};
  std::vector<std::string> unresolved = {};
};

// Resolves and names every mesh reference of `urdf_text` in order of first
// appearance, so a referenced file takes the bare name before any file the
// caller claims later.
MeshPlan plan_mesh_copies(std::string_view urdf_text, const MeshRoots& roots, MeshNameSearch& by_name,
                          ClaimedMeshes& claimed);

// Claims every regular file with a mesh suffix directly in `mesh_dir` (in
// code-point order of name; a link only when it resolves inside `mesh_dir`),
// so files the URDF does not name, such as an OBJ's material library, travel
// too. Nothing when `mesh_dir` is no folder.
void claim_mesh_folder(const std::filesystem::path& mesh_dir, ClaimedMeshes& claimed);

// The lower-case suffixes of the image files a mesh may name as its texture.
inline const std::set<std::string>& texture_suffixes() {
  static const std::set<std::string> suffixes = {".png", ".jpg", ".jpeg", ".tga", ".bmp",
                                                 ".tif", ".tiff", ".gif", ".dds"};
  return suffixes;
}

// The image files a Collada text names: every <init_from> text with an
// image suffix, entities and %XX escapes decoded and a "file://" or "./"
// prefix dropped, in order of first appearance.
std::vector<std::string> collada_image_references(std::string_view dae_text);

// Claims the textures of every claimed Collada file, so the package's copy
// shows the colours the source does: each image it names by a relative path
// that stays inside the mesh's own folder is claimed under that same path
// ("skin.png", "tex/skin.png"), which beside the mesh's copy in meshes/ is
// where its reader looks. Returns one line per image left out: missing,
// outside the mesh's folder, or its place in meshes/ taken by another file.
std::vector<std::string> claim_mesh_textures(ClaimedMeshes& claimed);

// What copying did: names copied (or already the source itself) and names
// that failed, with why.
struct MeshCopies {
  std::vector<std::string> copied = {};
  std::vector<std::pair<std::string, std::string>> failed = {};
};

// Copies every claimed file into `dest_dir` (which must exist) under its
// name (a texture's sub-folder made as needed), through util::contained_path. A target that is the source itself is
// left alone; any other file or link there is replaced, so a re-export never
// ships a stale mesh. A failing entry is skipped.
MeshCopies copy_planned_meshes(const ClaimedMeshes& claimed, const std::filesystem::path& dest_dir);

// `urdf_text` with every `filename="…"` whose text is a key of `uri_to_dest`
// replaced by `filename="package://<pkg>/meshes/<name>"` (the name
// XML-escaped); nothing else changes.
std::string rewrite_mesh_uris(std::string_view urdf_text, std::string_view pkg,
                              const std::map<std::string, std::string>& uri_to_dest);

}  // namespace vantorel::exporters
