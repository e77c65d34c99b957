#pragma once
// Ground-truth robots for the joint-inference benchmark: every link with
// visual geometry becomes one part in the world frame at the zero
// configuration (the root link's frame), every joint between two such links
// one ground-truth joint. Descriptions are read through the project's one
// URDF reader; meshes load through the mesh core at the unit their file
// declares (a Collada <unit meter>: mesh/declared_unit.h), as the ROS
// viewers place them, Collada up axis ignored.

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "vantorel/corpus/records.h"
#include "vantorel/corpus/urdf_model.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::benchmark {

struct GroundTruthJoint {
  std::string parent;      // parent link, also the parent part's name
  std::string child;       // child link and part
  std::string joint_type;  // as the description gives it
  // Unit motion axis in the world frame; absent for joints that are not
  // revolute, continuous or prismatic, and when it cannot be computed.
  std::optional<models::Vec3> world_axis;
  std::optional<models::Vec3> world_origin = std::nullopt;  // the child link's origin, world frame
  std::optional<std::pair<double, double>> limits = std::nullopt;  // (lower, upper) as given
  std::optional<bool> actuated = std::nullopt;  // articulated joints: effort > 0
  bool operator==(const GroundTruthJoint&) const = default;
};

// How a description's visuals become parts.
enum class SceneMode {
  kLinks,   // one part per link with geometry, named after the link: its visuals as one mesh
  kBodies,  // one part per body (VisualBody): each mesh of each visual file, each primitive
};
std::optional<SceneMode> parse_scene_mode(std::string_view text);  // "links", "bodies"
std::string_view scene_mode_name(SceneMode mode);

struct RobotSample {
  std::string name;
  std::string license_spdx;
  std::vector<models::AssemblyPart> parts = {};          // description link order (per body: its bodies in order)
  std::vector<GroundTruthJoint> gt_joints = {};          // description joint order, between links
  // The true root link: the description's root link when it carries
  // geometry, else the first link with geometry a breadth-first walk down
  // its joints meets; empty when no part hangs below the root. One part per
  // link, the root part's name.
  std::string root_part = {};
  // Per body, the link it belongs to; empty when every part is a link.
  std::map<std::string, std::string> link_of_part = {};

  // The link part `name` belongs to (the name itself one part per link).
  const std::string& link_of(const std::string& part) const;
};

// The licence identifiers the benchmark accepts, exactly as written.
inline constexpr std::array<std::string_view, 8> PERMISSIVE_SPDX = {
    "Apache-2.0", "BSD", "BSD-2-Clause", "BSD-3-Clause", "CC0-1.0", "Clear BSD", "MIT", "Unlicense"};
bool is_permissive(std::string_view spdx);

// A mesh reference as written in the URDF to the file to read; nullopt when
// it names no readable file.
using MeshResolver = std::function<std::optional<std::filesystem::path>(const std::string& reference)>;

// The resolver the benchmark uses: the candidates of corpus::resolve_mesh
// around `urdf_path`, accepted only when the reference is relative, has no
// ".." step and names a regular file whose real path lies inside `root`.
MeshResolver contained_mesh_resolver(const std::filesystem::path& urdf_path, const std::filesystem::path& root);

// A loaded description (corpus::UrdfModel: links with all their visuals,
// joints, zero-pose link frames) and the resolver its meshes are read through.
struct Description : corpus::UrdfModel {
  MeshResolver resolve;
};

// Reads `urdf_path`; throws std::runtime_error with the URDF reader's error
// text when the reader flags the file.
Description read_description(const std::filesystem::path& urdf_path, MeshResolver resolve);

// The shape in its own frame (visual origin not applied): box, icosphere,
// cylinder, or the resolved mesh file with its scale; absent when there is
// no shape, the file cannot be resolved or read, or it has no vertices.
std::optional<mesh::TriMesh> geometry_to_mesh(const Description& description, const corpus::Visual& visual);

// One body of a visual as a CAD export of it would hold it: a mesh the
// visual's file places (Assimp's one mesh per node and material), or the
// visual's primitive, in the visual's own frame (origin not applied, scale
// applied), welded as geometry_to_mesh welds.
struct VisualBody {
  // The file's own name for it: its node's name, else its mesh's, else the
  // file's stem; a primitive's is the visual's name, else its shape ("box",
  // "cylinder", "sphere"). Never the link's name, which no export carries.
  std::string name;
  mesh::TriMesh mesh;
  std::optional<models::Rgba> color = std::nullopt;  // the file's colour for it, where it gives one
};

// Every body of `visual`, in the file's node order (a node without faces
// left out); none when there is no shape or the file cannot be resolved or
// read.
std::vector<VisualBody> visual_bodies(const Description& description, const corpus::Visual& visual);

// All visuals of one link, concatenated in order, in the link's own frame;
// absent when the link is unknown or gives nothing.
std::optional<mesh::TriMesh> link_local_mesh(const Description& description, const std::string& link_name);

// The same placed in the world frame; absent when the link is unknown,
// unplaced or gives nothing.
std::optional<mesh::TriMesh> link_world_mesh(const Description& description, const std::string& link_name,
                                             const std::map<std::string, Eigen::Matrix4d>& transforms);

// The sample; throws std::runtime_error "'<name>' yielded < 2 parts with
// geometry" when fewer than two links carry geometry. Per body, every body
// of every visual (visual_bodies) is a part, named by the file's own names
// made unique in order ("name", "name_2", ...), placed in the world frame.
RobotSample sample_from_urdf(const Description& description, const std::string& name,
                             const std::string& license_spdx = "", SceneMode mode = SceneMode::kLinks);

// A name not yet in `taken` (and now in it): `name` itself, else the first
// free "<name>_<k>" from k = 2, so the same bodies in the same order get the
// same names.
std::string unique_part_name(const std::string& name, std::set<std::string>& taken);

// read_description then sample_from_urdf. The sample is named `name`, or the
// path text as passed when `name` is empty. Without a resolver, meshes
// resolve inside the URDF's parent directory's parent (the bundle that
// holds urdf/ and meshes/).
RobotSample load_sample_from_file(const std::string& urdf_path, const std::string& name = "",
                                  const std::string& license_spdx = "", MeshResolver resolve = {});

}  // namespace vantorel::benchmark
