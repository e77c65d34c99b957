#pragma once
// URDF files below a dataset root, and the mesh file a URDF's reference names
// inside its bundle. Neither lists more than it must: discovery walks the
// tree once, mesh resolution tests a fixed short list of candidates.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::corpus {

// Every regular file (or link to one) below `root` whose suffix is ".urdf" in
// any case, sorted component by component (code-point order). Directories
// reached through links are not entered; unlistable ones are skipped; a
// missing root gives no files.
std::vector<std::filesystem::path> find_urdf_files(const std::filesystem::path& root);

// The first existing regular file among the candidates for `mesh_file` (a
// "package://pkg/rel" reference or a path relative to the bundle; leading
// "/" and "\" are dropped) around `urdf_path`: its directory and up to six
// ancestors, each with `rel`, and for a package reference also with
// `pkg/rel` here and one level up. Results are built on `urdf_path` as given
// (relative stays relative). Absent for an empty or absent reference.
std::optional<std::filesystem::path> resolve_mesh(const std::filesystem::path& urdf_path,
                                                  const std::optional<std::string>& mesh_file);

// The candidate paths resolve_mesh tests, in order (repeats kept).
std::vector<std::string> mesh_candidates(const std::filesystem::path& urdf_path, const std::string& mesh_file);

}  // namespace vantorel::corpus
