#pragma once
// The assembly loader: the one entry through which a mesh or B-Rep CAD file
// becomes the list of assembly parts every later stage works on. Mesh files
// are read through the mesh core (one world-frame part per scene node, or one
// part per connected piece of a single mesh); STEP and IGES go to the
// STEP/IGES reader; native CAD formats and anything else are refused with
// the list of what is supported.
//
// Mesh parts leave in the file's own units (unit inference is
// normalize_assembly's job); STEP/IGES parts arrive in metres. Every part has
// parent_index -1.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ceilings.h"
#include "vantorel/ingest/segment/segment.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest {

// An input that cannot be ingested. Not a member of the user-facing error
// family: the conversion entry points turn it into IngestFailedError.
class IngestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Mesh suffixes read through the mesh core (lower case, dot included).
inline constexpr std::array<std::string_view, 8> SUPPORTED_SUFFIXES = {".stl", ".obj", ".ply", ".off",
                                                                       ".glb", ".gltf", ".dae", ".3mf"};
// B-Rep suffixes handed to the STEP/IGES reader.
inline constexpr std::array<std::string_view, 4> CAD_SUFFIXES = {".step", ".stp", ".iges", ".igs"};
// Native CAD formats no open reader takes: refused with advice on what to
// export instead.
inline constexpr std::array<std::string_view, 9> NATIVE_CAD_SUFFIXES = {
    ".sldprt", ".sldasm", ".prt", ".asm", ".ipt", ".iam", ".catpart", ".catproduct", ".f3d"};

bool is_supported_suffix(std::string_view suffix);
bool is_cad_suffix(std::string_view suffix);
bool is_native_cad_suffix(std::string_view suffix);
// "['.3mf', '.dae', ...]": every suffix that loading takes (mesh and B-Rep),
// sorted by code point, as Python prints a list of strings.
std::string supported_suffix_list();

// The final path component's extension, lower-cased: from the last dot when
// that dot is neither the first nor the last character, else "". Robot.STL
// gives ".stl", robot.final.stl ".stl", README and .hidden "".
std::string file_suffix(const std::filesystem::path& path);
// The final component without that extension, its case kept.
std::string file_stem(const std::filesystem::path& path);

// Reads `path` into assembly parts.
// - ".step", ".stp", ".iges", ".igs": the STEP/IGES reader's parts, unchanged;
//   `dropped` receives one {"name", "reason"} map per solid it had to skip
//   ("cause": "cycle" added for a product a cyclic assembly left out).
//   A single mesh adds one {"name", "reason", "cause": "segmentation"} map
//   per small body the fused-shell split left out.
// - Scene formats (".glb", ".gltf", ".dae", ".3mf", and a single-mesh format
//   holding several meshes): one part per geometry node, moved by the node's
//   world transform and named after the node; `segment` plays no part.
// - A single mesh: with `segment`, one part per face-connected component
//   ("<stem>_part_<i>", zero-padded, largest bounding box first); a single
//   connected body goes to the fused-shell splits (see
//   parts_from_single_mesh) and becomes one part per body they return, or
//   one part named <stem>; without `segment`, one part named <stem>.
//   A split into connected pieces adds one {"name": "<stem>_debris",
//   "reason", "cause": "debris"} map for the loose pieces and specks it
//   left out, and `notes` one sentence saying the mesh was split and how to
//   give the parts instead ("split into N connected pieces; one link each");
//   a fused-shell split adds such a sentence too.
// Coincident vertices are welded, so triangle soups (STL, DAE) connect.
// A mesh whose faces enclose no area is no part. A mesh part that is only
// loose pieces (segment::loose_pieces: two or more, each under 4 faces;
// loose triangles, scattered debris, no closed volume and no connected
// surface) is never split, and is left out
// with a {"name", "reason", "cause": "debris"} map in `dropped`; a file of
// nothing else throws IngestError saying why. Debris inside the mesh of a
// part that has a body (segment::strip_debris: loose triangles, tiny shells)
// is stripped from it, with a {"name": "<part>_debris", "reason" (how many
// faces and pieces, and why), "cause": "debris"} map in `dropped`; so are
// the faces of a scene node's mesh on a vertex with a coordinate that is not
// a finite number, which reading strips.
// A scene node whose mesh encloses no area (scaled to nothing, no finite
// vertex, faces without area) is no part: it adds {"name", "reason",
// "cause": "empty"} to `dropped` while other nodes make parts. Parts lying
// far from the rest of a mesh assembly are left out by without_strays
// (strays.h), each with a {"name", "reason", "cause": "stray"} map, and then
// a floor under the rest by without_floor, with "cause": "floor".
// Part names (and STEP assembly paths and dropped-solid entries) are valid
// UTF-8: malformed byte sequences read from the file become U+FFFD.
// Throws IngestError for a refused suffix ("Unsupported input '<suffix>'.
// Supported: [...]." with advice for native CAD formats), a scene without
// geometry, no usable part, coordinates welding cannot resolve or a node
// transform that makes them non-finite (check_coordinates), and a STEP/IGES
// file the reader rejects; a mesh file that cannot be opened throws
// mesh::MeshOpenError with the open's reason before any reader sees it; the
// mesh core's MeshError (malformed, truncated or hostile file, the reader
// worker's crash, time-out or memory limit) passes through unchanged.
// Messages name the file, never its folder.
// More parts than `max_parts` (the pipeline's ceiling by default) throw
// errors::InputTooLargeError naming the count and this argument; a scene is
// refused before its nodes are welded, counting every node that carries
// triangles.
std::vector<models::AssemblyPart> load_assembly(const std::filesystem::path& path, bool segment = true,
                                                std::vector<Json>* dropped = nullptr,
                                                std::int64_t max_parts = ceilings::DEFAULT_MAX_PARTS,
                                                std::vector<std::string>* notes = nullptr);

// A part mesh holding exactly `mesh`'s arrays and its watertightness, named
// `name` made valid UTF-8; every other field at its default. `welded`: the
// arrays are as a vertex weld left them, recorded in the weld stamp.
models::PartMesh mesh_to_part(std::string name, mesh::TriMesh mesh, bool welded = false);

// One geometry node of a scene as loaded: its geometry processed (welded) on
// its own, then moved by the node's world transform.
struct PlacedMesh {
  const mesh::SceneNode* node;
  mesh::TriMesh mesh;
};
// Every node of `scene` that carries triangles, in node order. A geometry
// used by several nodes is processed once and copied per node; the scene
// itself is never modified. Nodes never share vertices, so meshes that meet
// at a surface stay separate shells. Throws IngestError (naming `file_name`)
// as check_coordinates does, finite coordinates required after each node's
// transform.
std::vector<PlacedMesh> placed_meshes(const mesh::LoadedScene& scene, const std::string& file_name);

// Largest coordinate magnitude that vertex welding (a 1e-8 grid in 64-bit
// integers, exact up to 2^53 steps) resolves exactly.
inline constexpr double WELD_EXACT_LIMIT = 0x1p53 * mesh::kMergeTolerance;

// Throws IngestError when a finite coordinate of `m` lies beyond
// WELD_EXACT_LIMIT, or, with `finite_required`, when one is not finite. The
// message names the node (when given) and the file.
void check_coordinates(const mesh::TriMesh& m, const std::string& file_name, const std::string& node_name,
                       bool finite_required);
// The same for coordinates already measured: `reach` the largest finite
// magnitude, `finite` whether every coordinate is finite.
void check_reach(double reach, bool finite, const std::string& file_name, const std::string& node_name,
                 bool finite_required);

// The parts of a loaded scene: one per geometry node, each an independent
// copy of its (processed) geometry moved by the node's world transform and
// named after the node (else its geometry, else `stem`); the scene itself is
// never modified. Nodes without triangles (points, lines) or whose processed
// mesh encloses no area make no part. When
// no node gives a part, one untransformed part per geometry of the table,
// named after the geometry. Throws IngestError "No geometry found in scene
// '<file_name>'" for an empty geometry table.
std::vector<models::AssemblyPart> scene_parts(const mesh::LoadedScene& scene, const std::string& file_name,
                                                    const std::string& stem);

// Splits of one connected body into rigid bodies: no bodies keep the body
// whole, otherwise at least two bodies, largest bounding box first, with the
// small bodies the split left out.
using BodySplit = std::function<segment::ShellSplit(const mesh::TriMesh&)>;
struct SingleBodySplits {
  BodySplit learned;     // runs when VANTOREL_USE_ML is "1"
  BodySplit model_free;  // runs unless VANTOREL_NO_MONOSEG is "1"
};
// Thrown by a learned split whose model file is present but cannot be read
// (damaged, or written by another version): the body goes on to the
// model-free split as without a model, and a note says why.
class LearnedSplitRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The splits load_assembly uses: segment::segment_monolith with the default
// model directory (LearnedSplitRefused for its model file refused) and
// segment::segment_monolith_deterministic.
SingleBodySplits default_single_body_splits();

// The parts of one loaded (welded) mesh; see load_assembly. A single
// connected body goes to the learned split when VANTOREL_USE_ML is exactly
// "1", then, if that gave fewer than two bodies, to the model-free split
// unless VANTOREL_NO_MONOSEG is exactly "1"; both are read on every call. A
// learned split that throws LearnedSplitRefused counts as one that found no
// cut, and the note names the refusal.
// `was_welded`: `mesh` is as a vertex weld left it (see mesh_to_part).
// The bodies an adopted split left out are listed in `dropped` when given,
// named "<stem>_dropped_<k>", and the pieces the connected-piece split left
// out as "<stem>_debris"; a split says so in `notes` when given, and so does
// one connected body that stays whole (the robot is then one rigid link).
std::vector<models::AssemblyPart> parts_from_single_mesh(const std::string& stem, mesh::TriMesh mesh, bool segment,
                                                          const SingleBodySplits& splits, bool was_welded = false,
                                                          std::vector<Json>* dropped = nullptr,
                                                          std::vector<std::string>* notes = nullptr);

}  // namespace vantorel::ingest
