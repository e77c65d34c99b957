#pragma once
// The files of a built SolidWorks exporter package, as the package loader
// (sw_graph.h) reads them: which URDF to read, where a mesh reference points,
// one link mesh in metres, and the exporter's placeholder joint travel.
//
// The exporter (an outside program, SWEXPORTER_NAME) writes a standard URDF
// with one mesh file per link: `graph.json`, `urdf/<name>.urdf` and
// `meshes/`. Two facts of that output are handled here: its 3D XML meshes are
// in millimetres with no scale in the URDF, and an edge without a limit mate
// still gets the placeholder limits below.

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "vantorel/ceilings.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::ingest {

// The name this system gives the SolidWorks exporter: its program, the
// folder it is looked for in, and every message that speaks of it.
inline constexpr std::string_view SWEXPORTER_NAME = "swexport";

// A SolidWorks package that cannot be read. Not a member of the user-facing
// error family: it passes through the package front door unchanged.
class SwGraphIngestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A link's mesh that cannot be read (missing, unreadable, outside the
// package, over the file ceiling), which fails the load unless the caller
// asks to go on without such links.
class SwMeshUnreadableError : public SwGraphIngestError {
 public:
  using SwGraphIngestError::SwGraphIngestError;
};

// Lower-case suffixes of mesh files whose coordinates are millimetres.
inline constexpr std::array<std::string_view, 1> MM_MESH_EXTENSIONS = {".3dxml"};
// The exporter's placeholder travel: (lower, upper) for revolute and
// continuous joints in radians (six decimals, not pi), for prismatic joints
// in metres; matched within PLACEHOLDER_TOL in the joint's own unit.
inline constexpr std::pair<double, double> PLACEHOLDER_REVOLUTE = {-3.141592, 3.141592};
inline constexpr std::pair<double, double> PLACEHOLDER_PRISMATIC = {-0.05, 0.05};
inline constexpr double PLACEHOLDER_TOL = 0.001;

// The joint kind of a URDF type text: "revolute", "continuous", "prismatic"
// and "fixed", matched exactly; nullopt for any other ("floating", "planar").
std::optional<models::JointKind> sw_joint_kind(std::string_view urdf_type);

// The URDF to read: `pkg_dir_or_urdf` itself when it is a regular file
// ending in ".urdf" in any case; else, for a folder, the first "*.urdf"
// (lower case, no leading dot, sorted by code point) in its "urdf" subfolder
// when that exists, else in the folder itself. Throws SwGraphIngestError "no
// built URDF found under '<argument>' — run swexport's build() (or `export`)
// first" when there is none.
std::filesystem::path resolve_urdf_path(const std::filesystem::path& pkg_dir_or_urdf);

// The package folder of a URDF: the folder above it when it sits in a folder
// named "urdf", else its own folder. Every mesh the URDF names must lie in it.
std::filesystem::path package_root(const std::filesystem::path& urdf_path);

// The file a URDF mesh reference names, kept inside `package_root`
// (util::contained_path on the text, util::resolves_inside through links):
// "package://<name>/<rest>" is <rest> in the package folder, a relative
// reference is taken from `urdf_dir`, an absolute one stands on its own.
// nullopt, with the reason in `why`, for a reference that leaves the package.
std::optional<std::filesystem::path> resolve_mesh_reference(const std::string& reference,
                                                            const std::filesystem::path& urdf_dir,
                                                            const std::filesystem::path& package_root,
                                                            std::string& why);

// One link mesh (load_single_mesh: all its bodies, welded), in metres: a
// file whose suffix, in any case, is in MM_MESH_EXTENSIONS is scaled by
// 0.001, any other is left in its own units. nullopt, with the reader's
// reason in `why`, for a file that gives no usable mesh (missing, unreadable,
// no vertices, no faces with area); never throws for a bad file.
// Only a regular file of at most `max_file_mb` is read.
std::optional<mesh::TriMesh> load_link_mesh(const std::filesystem::path& path, std::string& why,
                                            double max_file_mb = ceilings::DEFAULT_MAX_FILE_MB);

// True when (lower, upper) are the exporter's placeholder for that kind:
// both ends strictly within PLACEHOLDER_TOL of the reference, not swapped;
// always false for kinds other than revolute, continuous and prismatic.
bool is_placeholder_limits(models::JointKind kind, double lower, double upper);

}  // namespace vantorel::ingest
