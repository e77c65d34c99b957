// Closedness, face adjacency and face-connected components (declared in
// measures.h).

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/edge_groups.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {

namespace {

using detail::EdgeGroups;

// Answers connectivity questions about a triangle mesh and cuts it into smaller meshes. Both rest
// on integer face indices, which the mesh-level queries range-check before grouping or matching
// edges. The closedness and adjacency code walks groups of edges that join the same two vertices,
// while the component code turns one label per face into face lists. Those lists feed the submesh
// builder, which renumbers vertices through a scratch array shared between calls. An edge id
// divided by three gives its face throughout.
detail::EdgeGroups checked_groups(MeshRef mesh) {
  check_face_indices(mesh);
  return detail::group_edges(mesh.faces, mesh.num_vertices());
}

// Face pairs of every edge shared by exactly two faces, flattened, in edge key
// order.
std::vector<std::int32_t> adjacent_face_pairs(const EdgeGroups& groups) {
  std::vector<std::int32_t> pairs;
  for (std::size_t i = 0; i < groups.num_groups(); ++i) {
    const std::uint32_t first = groups.group_start[i];
    // Border edges (one use) and edges where three or more faces meet give no pair.
    if (groups.group_start[i + 1] - first != 2) continue;
    // Each face owns three consecutive edge ids, so edge 7 belongs to face 7 / 3 = 2.
    const auto a = static_cast<std::int32_t>(groups.sorted[first] / 3);
    const auto b = static_cast<std::int32_t>(groups.sorted[first + 1] / 3);
    pairs.push_back(std::min(a, b));
    pairs.push_back(std::max(a, b));
  }
  return pairs;
}

// A submesh of faces face_at(0), ..., face_at(count - 1) with a scratch
// array (all -1 on entry and on return) that maps vertex indices of `mesh` to
// indices of the new mesh.
template <class FaceAt>
TriMesh submesh_with(MeshRef mesh, std::size_t count, FaceAt face_at, std::vector<Index>& scratch) {
  std::vector<Index> used;
  used.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) {
      const Index v = mesh.faces(face_at(i), k);
      if (scratch[v] < 0) {
        // Zero only marks the vertex as seen, so that it enters `used` once; its real new index is
        // written after the sort.
        scratch[v] = 0;
        used.push_back(v);
      }
    }
  }
  // Sorting keeps the vertices in the order of the source mesh, whatever order the faces name them
  // in. A single face (7, 2, 5) gives used = {2, 5, 7} and becomes face (2, 0, 1).
  std::sort(used.begin(), used.end());
  TriMesh out;
  out.vertices.resize(static_cast<Index>(used.size()), 3);
  for (std::size_t i = 0; i < used.size(); ++i) {
    scratch[used[i]] = static_cast<Index>(i);
    out.vertices.row(static_cast<Index>(i)) = mesh.vertices.row(used[i]);
  }
  out.faces.resize(static_cast<Index>(count), 3);
  for (std::size_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) out.faces(static_cast<Index>(i), k) = scratch[mesh.faces(face_at(i), k)];
  }
  // Only the touched entries are reset, so a small piece of a large mesh costs no full sweep. A
  // leftover value would make the next call take that vertex as already collected.
  for (Index v : used) scratch[v] = -1;
  return out;
}

}  // namespace

// Differs from is_winding_consistent only in the last argument to edges_consistent.
bool is_watertight(MeshRef mesh) {
  if (mesh.num_faces() == 0) return false;
  check_face_indices(mesh);
  return detail::edges_consistent(mesh.faces, mesh.num_vertices(), true);
}

// Accepts any even number of faces around an edge if as many run one way as the other, then
// requires each edge-connected piece to enclose positive volume. The early return matters: with no
// faces there are no volumes, and all_of over none is true.
bool is_closed_surface(MeshRef mesh) {
  if (mesh.num_faces() == 0) return false;
  const EdgeGroups groups = checked_groups(mesh);
  std::vector<std::int32_t> joined;
  for (std::size_t g = 0; g < groups.num_groups(); ++g) {
    const std::uint32_t first = groups.group_start[g];
    const std::uint32_t end = groups.group_start[g + 1];
    // Within a group every edge joins the same two vertices: count the ones
    // that leave the first edge's start against the ones that enter it.
    const Index start = detail::edge_from(mesh.faces, groups.sorted[first]);
    // An edge from a vertex to itself, as in face (4, 4, 9), has no direction to balance.
    if (start == detail::edge_to(mesh.faces, groups.sorted[first])) continue;
    // Four faces on one edge, two each way, sum to 1 + 1 - 1 - 1 = 0 and pass; a lone border edge
    // leaves 1 and fails.
    long balance = 0;
    for (std::uint32_t e = first; e < end; ++e) {
      balance += detail::edge_from(mesh.faces, groups.sorted[e]) == start ? 1 : -1;
      if (e > first) {
        // Linking every face to the group's first is enough to put all faces around this edge in
        // one piece.
        joined.push_back(static_cast<std::int32_t>(groups.sorted[first] / 3));
        joined.push_back(static_cast<std::int32_t>(groups.sorted[e] / 3));
      }
    }
    if (balance != 0) return false;
  }
  std::vector<std::int32_t> labels;
  const Index pieces = detail::label_components(mesh.num_faces(), joined, labels);
  std::vector<double> volume(static_cast<std::size_t>(pieces), 0.0);
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    // Signed volume of the tetrahedron from the origin to this face. Over a closed piece the sum
    // does not depend on where the origin lies, and it is negative when the piece is wound inward.
    // A separate inner shell bounding a cavity therefore makes the answer false, as does a flat
    // piece with volume 0.
    volume[static_cast<std::size_t>(labels[static_cast<std::size_t>(f)])] += a.dot(b.cross(c)) / 6.0;
  }
  return std::all_of(volume.begin(), volume.end(), [](double v) { return v > 0.0; });
}

bool edges_shared_twice(MeshRef mesh) {
  if (mesh.num_faces() == 0) return false;
  check_face_indices(mesh);
  const std::vector<std::int32_t> mate = detail::edge_mates(mesh.faces, mesh.num_vertices());
  // A single negative entry in `mate` is enough to fail the mesh.
  return std::all_of(mate.begin(), mate.end(), [](std::int32_t m) { return m >= 0; });
}

bool is_winding_consistent(MeshRef mesh) {
  if (mesh.num_faces() == 0) return false;
  check_face_indices(mesh);
  return detail::edges_consistent(mesh.faces, mesh.num_vertices(), false);
}

FaceAdjacency face_adjacency(MeshRef mesh) {
  const EdgeGroups groups = checked_groups(mesh);
  const std::vector<std::int32_t> pairs = adjacent_face_pairs(groups);
  FaceAdjacency out;
  const auto k = static_cast<Index>(pairs.size() / 2);
  out.faces.resize(k, 2);
  out.edges.resize(k, 2);
  Index row = 0;
  for (std::size_t i = 0; i < groups.num_groups(); ++i) {
    const std::uint32_t first = groups.group_start[i];
    // This must stay the same filter, over the same group order, as in adjacent_face_pairs: `row`
    // indexes its result and the output was sized from it.
    if (groups.group_start[i + 1] - first != 2) continue;
    const Index a = detail::edge_from(mesh.faces, groups.sorted[first]);
    const Index b = detail::edge_to(mesh.faces, groups.sorted[first]);
    out.faces(row, 0) = pairs[2 * row];
    out.faces(row, 1) = pairs[2 * row + 1];
    out.edges(row, 0) = std::min(a, b);
    out.edges(row, 1) = std::max(a, b);
    ++row;
  }
  return out;
}

Eigen::VectorXd face_adjacency_angles(MeshRef mesh, const IndexPairs& pairs) {
  const Vertices normals = face_normals(mesh);
  Eigen::VectorXd angles(pairs.rows());
  for (Index i = 0; i < pairs.rows(); ++i) {
    if (pairs(i, 0) < 0 || pairs(i, 0) >= normals.rows() || pairs(i, 1) < 0 || pairs(i, 1) >= normals.rows()) {
      throw MeshError("face pair " + std::to_string(i) + " names a face the mesh does not have");
    }
    const double dot = normals.row(pairs(i, 0)).dot(normals.row(pairs(i, 1)));
    // Rounding can push the dot product of two unit normals just past 1, where acos gives NaN; the
    // clamp turns that into angle 0.
    angles(i) = std::acos(std::clamp(dot, -1.0, 1.0));
  }
  return angles;
}

std::vector<Index> component_labels(Index num_items, const IndexPairs& pairs) {
  // Labelling works on 32-bit ids, so this has to come before the narrowing casts below.
  if (num_items >= std::numeric_limits<std::int32_t>::max()) throw MeshError("too many items to label");
  std::vector<std::int32_t> flat(static_cast<std::size_t>(pairs.size()));
  for (Index i = 0; i < pairs.rows(); ++i) {
    for (int k = 0; k < 2; ++k) {
      const Index item = pairs(i, k);
      if (item < 0 || item >= num_items) {
        throw MeshError("pair " + std::to_string(i) + " names item " + std::to_string(item) + " of " +
                        std::to_string(num_items));
      }
      flat[2 * i + k] = static_cast<std::int32_t>(item);
    }
  }
  std::vector<std::int32_t> labels;
  detail::label_components(num_items, flat, labels);
  return {labels.begin(), labels.end()};
}

// Labels run from 0 to count - 1, which lets face_components use them directly as array indices.
std::vector<std::int32_t> face_component_labels(MeshRef mesh, Index& count) {
  check_face_indices(mesh);
  std::vector<std::int32_t> labels;
  count = detail::face_component_labels(mesh.faces, mesh.num_vertices(), labels);
  return labels;
}

std::vector<std::vector<Index>> face_components(MeshRef mesh) {
  Index count = 0;
  const std::vector<std::int32_t> labels = face_component_labels(mesh, count);
  std::vector<Index> sizes(static_cast<std::size_t>(count), 0);
  for (std::int32_t label : labels) ++sizes[label];
  std::vector<std::vector<Index>> out(static_cast<std::size_t>(count));
  for (Index c = 0; c < count; ++c) out[c].reserve(static_cast<std::size_t>(sizes[c]));
  // Faces are visited in ascending order, so each list is ascending too. Labels {0, 1, 0} give
  // sizes {2, 1} and lists {0, 2} and {1}.
  for (Index f = 0; f < mesh.num_faces(); ++f) out[labels[f]].push_back(f);
  return out;
}

// Each face lands in exactly one part, but a vertex where two components merely touch is copied
// into both.
std::vector<TriMesh> split_components(MeshRef mesh) { return submeshes(mesh, face_components(mesh)); }

TriMesh submesh(MeshRef mesh, const std::vector<Index>& face_indices) {
  // One list in means one mesh out, so front() exists even when face_indices is empty. The move
  // takes the mesh out of the temporary instead of copying it.
  return std::move(submeshes(mesh, {face_indices}).front());
}

std::vector<TriMesh> submeshes(MeshRef mesh, const std::vector<std::vector<Index>>& face_lists) {
  check_face_indices(mesh);
  // All lists are checked before any mesh is built, because submesh_with indexes faces unchecked.
  // Repeated faces are allowed and are copied each time.
  for (const auto& faces : face_lists) {
    for (Index f : faces) {
      if (f < 0 || f >= mesh.num_faces()) {
        throw MeshError("face " + std::to_string(f) + " is not in a mesh of " + std::to_string(mesh.num_faces()) +
                        " faces");
      }
    }
  }
  std::vector<Index> scratch(static_cast<std::size_t>(mesh.num_vertices()), -1);
  std::vector<TriMesh> out;
  out.reserve(face_lists.size());
  for (const auto& faces : face_lists) {
    out.push_back(submesh_with(mesh, faces.size(), [&](std::size_t i) { return faces[i]; }, scratch));
  }
  return out;
}

// `scratch` needs one entry of -1 per mesh vertex and comes back that way, so a caller can reuse
// it over many row ranges of the same mesh.
TriMesh submesh_of_rows(MeshRef mesh, Index first, Index count, std::vector<Index>& scratch) {
  if (first < 0 || count < 0 || first + count > mesh.num_faces()) {
    throw MeshError("face rows " + std::to_string(first) + " to " + std::to_string(first + count) +
                    " are not in a mesh of " + std::to_string(mesh.num_faces()) + " faces");
  }
  return submesh_with(mesh, static_cast<std::size_t>(count), [&](std::size_t i) { return first + static_cast<Index>(i); },
                      scratch);
}

Index body_count(MeshRef mesh) {
  Index count = 0;
  // The full labelling runs and its labels are dropped; code that needs both should call
  // face_component_labels once.
  face_component_labels(mesh, count);
  return count;
}

}  // namespace vantorel::mesh
