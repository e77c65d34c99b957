#pragma once
// A URDF's geometry looked at without ROS: the file behind a <mesh
// filename> found by trying an ordered list of search roots, and one
// <geometry> turned into sample points in its own frame (a mesh's vertices
// in the file's unit times its `scale`, or the eight corners of a box's,
// cylinder's or sphere's local bounding box).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::model_from_urdf {

// Where mesh references are looked for: `roots` in order, an earlier root
// winning. With `contained`, a candidate counts only when it resolves (every
// link followed) strictly inside one of the roots, so a description read
// from a corpus cannot make us open /etc/... or climb out through "..";
// the roots themselves are the caller's to choose.
struct MeshSearch {
  std::vector<std::filesystem::path> roots = {};
  bool contained = false;
};

// The first existing path among, for each root in order, root/candidate and
// root/<candidate's last component>, where the candidate is `ref` with a
// leading "package://<pkg>/" removed ("package://x.stl" keeps "x.stl");
// other references (relative, absolute, file://) are used as written. Any
// file-system entry counts, a folder included. None when no root yields one
// (always with no roots).
std::optional<std::filesystem::path> resolve_mesh_path(const std::string& ref, const MeshSearch& search);

// The sample points (N x 3) of a <geometry> element's first known child
// kind, in the geometry's own frame: <mesh> through mesh::load_mesh with its
// nodes flattened and nothing welded, times `scale` (missing places 1); the
// corners of <box size>, <cylinder radius length> (axis z) or <sphere
// radius> with x slowest, negative first. None for a mesh that does not
// resolve or load, or for no known kind; a number that does not read throws
// std::invalid_argument.
std::optional<models::Vertices> geometry_local_corners(const xml::Element& geometry, const MeshSearch& search);

}  // namespace vantorel::ros2::model_from_urdf
