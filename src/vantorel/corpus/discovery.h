#pragma once
// URDF files below a dataset root, and the mesh file a URDF's reference names
// inside its bundle. Neither lists more than it must: discovery walks the
// tree once, mesh resolution tests a fixed short list of candidates.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::corpus {

// How many folders below its root a URDF walk looks: deep enough for a ROS
// workspace inside a repository inside a dataset
// (<source>/<repo>/src/<package>/urdf/<variant>/robot.urdf lies six deep),
// shallow enough that a runaway tree cannot hold a walk.
inline constexpr int MAX_URDF_DEPTH = 12;

// Folder names (compared lower-cased) whose URDFs are a package's test
// fixtures or kept-aside copies, never a robot of the corpus.
inline constexpr std::array<std::string_view, 4> SKIPPED_URDF_FOLDERS = {"test", "tests", "backup", "backups"};

// Every regular file (or link to one) below `root` whose suffix is ".urdf" in
// any case, at most MAX_URDF_DEPTH folders down, sorted component by
// component (code-point order). Passed over: hidden files and folders (a
// name starting with ".": version control, caches, editor locks, "._"
// resource forks), SKIPPED_URDF_FOLDERS, folders reached through links
// (never entered, so the walk stays in the root's own folders) and
// unlistable folders; backups ("robot.urdf~", "robot.urdf.bak") fail the
// suffix. A missing root gives no files. The rules hold below `root` only:
// the root itself may have any name.
std::vector<std::filesystem::path> find_urdf_files(const std::filesystem::path& root);

// Whether a URDF file found by find_urdf_files holds a robot description:
// false only for a well-formed document with no <robot> element (a launch
// file, a world, a config saved as .urdf). A malformed file and one with
// xacro markup stay: their reader says what keeps them from being read (no
// xacro engine is built in).
bool is_robot_description(const std::filesystem::path& urdf);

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

// "<n> mesh file(s) not found: a, b, c and 2 more" for the mesh references
// that were not found, the first three named (each clipped as quoted input
// is); empty when none.
std::string missing_meshes_text(const std::vector<std::string>& references);

}  // namespace vantorel::corpus
