#pragma once
// Cutting one fused shell into parts along boundaries a person gives: a part
// label per triangle from the paint editor, or a few cut planes that divide
// the shell into regions. Both end in the same list of assembly parts, which
// the rest of the conversion treats like any other upload's. Also the seed
// labelling the paint editor starts from.
//
// Labels: one per triangle, in face order; negative means unassigned (the
// triangle belongs to no part), non-negative labels name parts in their
// numeric order, neither dense nor starting at 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"
#include "vantorel/util/json.h"

namespace vantorel::ingest::segment {

// Most cut planes one call accepts: a face's region code keeps one bit per
// plane in a signed 64-bit integer, and the codes must stay in order.
inline constexpr std::size_t kMaxCutPlanes = 62;

// The triangles of one label and the vertices they use, re-indexed.
struct LabelledSubmesh {
  std::int64_t label = 0;
  models::Vertices vertices = models::Vertices(0, 3);
  models::Faces faces = models::Faces(0, 3);
};

// One entry per non-negative label that marks a face, ascending; each holds
// its faces in face order and the vertices they use in ascending order of
// their index (copies). Empty when no face is assigned. Throws
// std::invalid_argument "labels length <n> != face count <m>" when the
// counts differ, and naming the face for a vertex index outside the vertices.
std::vector<LabelledSubmesh> split_mesh_by_labels(const models::Vertices& vertices, const models::Faces& faces,
                                                  const std::vector<std::int64_t>& labels);

// Labels as the editor sends them, numbers that may carry a fraction:
// truncated toward zero (2.9 reads 2, -0.5 reads 0). Throws
// std::invalid_argument naming the position for a value that is not finite
// or lies outside the 64-bit range.
std::vector<std::int64_t> labels_from_numbers(const std::vector<double>& values);
// One such label, at `position` (named in the error).
std::int64_t label_from_number(double value, std::size_t position);
// The same for a JSON array (integers taken as they are); throws
// std::invalid_argument for anything else, naming the position.
std::vector<std::int64_t> labels_from_json(const Json& values);

// A cut plane as read from its record: "point" and "normal", three finite
// numbers each (other keys ignored). Throws std::invalid_argument naming the
// plane and the key that is missing or malformed.
struct CutPlane {
  mesh::Vec3 point = mesh::Vec3::Zero();
  mesh::Vec3 normal = mesh::Vec3::UnitZ();
};
CutPlane read_cut_plane(const Json& record, std::size_t index);

// Dense labels 0..R-1 from the side of each face centroid on every plane
// (0 or above counts as the normal's side; a zero normal puts everything
// there): region codes with plane j as bit j, numbered in ascending order.
// No planes: every face 0. Throws std::invalid_argument for more than
// kMaxCutPlanes planes or a malformed plane.
std::vector<std::int64_t> labels_from_planes(const mesh::Points& face_centroids, const std::vector<Json>& planes);

// One part per label group, named names[i] when given and non-empty, else
// "<stem>_part_<i>" with i zero-padded to the width of the last index;
// is_watertight when every edge of the part is used by exactly two of its
// faces. Throws std::invalid_argument "no labelled faces; nothing to
// segment" when no face is assigned, and as split_mesh_by_labels.
std::vector<models::AssemblyPart> parts_from_labels(const std::string& stem, const models::Vertices& vertices,
                                                    const models::Faces& faces, const std::vector<std::int64_t>& labels,
                                                    const std::vector<std::string>& names = {});

// The mesh cut by the planes: parts_from_labels of labels_from_planes over
// the face centroids. The mesh is not changed.
std::vector<models::AssemblyPart> parts_from_planes(const std::string& stem, const mesh::TriMesh& mesh,
                                                    const std::vector<Json>& planes);

// A starting labelling for the paint editor: the face-connected components
// when there are several (all of them, whatever `max_regions`), else the
// smooth regions: faces joined across edges where their normals turn by less
// than 30 degrees, numbered by lowest face, the `max_regions` largest keeping
// their number (ties: lower number first) and the rest -1. All zeros when
// the regions cannot be worked out. Never throws.
std::vector<std::int64_t> suggest_seed_labels(const mesh::TriMesh& mesh, int max_regions = 8);

}  // namespace vantorel::ingest::segment
