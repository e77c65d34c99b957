#pragma once
// A retrieved robot turned into a self-contained package: one freshly
// written "<name>.urdf" beside a meshes/ folder holding a copy of every mesh
// file the description references, each reference rewritten to
// "meshes/<file>", so a viewer or the ROS 2 generator loads it from its own
// folder with no search paths. Xacro sources are expanded first; nothing but
// the mesh references changes, and nothing in the datasets tree is written.
// A payload robot (typically an arm) can be mounted on a base robot in one
// such package, its names prefixed, by one fixed joint at the centre of the
// base's top face.
//
// References are looked for under the source's folder and its six ancestors
// (dataset repositories have no package index), but a file is copied only
// when it resolves, links followed, inside the candidate's repository folder
// (the datasets folder when the row does not say), is a regular file and has
// a mesh suffix: absolute references, folders and anything the description
// could name outside its repository count as missing. Output names go
// through safe_name and util::contained_path.
//
// Every URDF this module and its neighbours (edit.h, sensors.h) write is the
// parsed tree re-indented by two spaces per level after the line
// `<?xml version="1.0"?>`, with no line feed after the closing tag;
// comments and processing instructions are not kept.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorel/dataset/xacro_expand.h"
#include "vantorel/util/json.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::retrieval {

// A candidate could not be made into a mesh-backed package; the describe
// flow moves on to its next candidate. Deliberately outside the
// VantorelError family: no code, no HTTP status, caught by type.
class MaterializeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
inline constexpr std::string_view kMaterializeErrorDescription =
    "A retrieved candidate could not be flattened into a mesh-backed package.";

inline constexpr std::string_view kUrdfDeclaration = "<?xml version=\"1.0\"?>";

// How xacro sources are expanded (the engine and extra package folders).
struct XacroSeam {
  dataset::XacroEngine engine = dataset::default_xacro_engine();
  dataset::PackageMap packages = {};
};

// The source's folder, then six times the parent of the last entry, as
// spelt (no canonicalisation; "/" repeats near the top).
std::vector<std::filesystem::path> search_paths(const std::filesystem::path& source);

// Runs of characters other than [A-Za-z0-9_.-] become one "_", leading and
// trailing "." and "_" go, an empty result is "robot".
std::string safe_name(std::string_view name);

// The folder a candidate's meshes must resolve inside: the first three
// components of its "path" (datasets/<source>/<repo>) taken off its
// "resolved_path"; without a usable "path" the nearest ancestor of the
// resolved path named "datasets", else the source file's own folder.
std::filesystem::path repository_folder(const Json& candidate);

// Where the copy of `source` (canonical path `key`) goes in `mesh_dir`: its
// own name, else "<stem>_<n><suffix>" from n = 1 ("base_1.stl", "hull_1"),
// never over a file that is not the source itself.
std::filesystem::path copy_destination(const std::filesystem::path& mesh_dir, const std::filesystem::path& source,
                                       const std::string& key);

struct Materialized {
  std::filesystem::path urdf;
  std::size_t meshes = 0;  // distinct mesh files in the package, at least 1
};

// Writes `out_dir`/<safe name>.urdf and `out_dir`/meshes/. Throws
// MaterializeError "xacro expand failed for <src>: <error>", "<src> does not
// parse as URDF: <parse error>" (the parse error nested) or "no meshes
// resolved for <src> (<n> refs unresolved) -- would render as a bare
// skeleton"; every other failure passes as it is.
Materialized materialize_retrieved(const Json& candidate, const std::filesystem::path& out_dir,
                                   const XacroSeam& xacro = {});

// The base materialised into `out_dir`, the payload into a scratch folder
// (removed afterwards), the payload's names prefixed (its mimic,
// transmission and ros2_control joint references too) and its links,
// joints, gazebo blocks and materials appended to the base with one fixed
// joint "<prefix>mount" last; writes "<base>_with_<payload>.urdf" and
// deletes the base's own file. `meshes` is the sum of both counts. Throws
// MaterializeError for a prefix outside [A-Za-z0-9_-]+, "could not find a
// root link on base or payload", and a name the prefixed payload shares
// with the base.
Materialized materialize_composition(const Json& base_candidate, const Json& payload_candidate,
                                     const std::filesystem::path& out_dir, std::string_view prefix = "arm_",
                                     const XacroSeam& xacro = {});

// The first named direct `link` child that no direct joint names as its
// child, else the first link's name; none without links.
std::optional<std::string> root_link(const xml::Element& robot);

// Prefixes, where set and non-empty: link names, joint names and their
// parent/child links, gazebo references, every material name, mimic joints,
// and the joint references of transmissions and ros2_control blocks.
void namespace_robot(xml::Element& robot, std::string_view prefix);

// Every element of `tag` at any depth below and including `root`, in
// document order; valid while the tree keeps its shape.
std::vector<xml::Element*> elements_named(xml::Element& root, std::string_view tag);

// The tree re-indented (two spaces a level) as the file text described above.
std::string urdf_file_text(xml::Element& robot);
// The same written to `path`.
void write_urdf(xml::Element& robot, const std::filesystem::path& path);
// Parses the file (its parse error passes through).
xml::Element read_urdf(const std::filesystem::path& path);

}  // namespace vantorel::retrieval
