#pragma once
// Internal to the mesh module: the faces' edges grouped by the two vertices
// they join. Directed edge e = 3 * f + k runs from faces(f, k) to
// faces(f, (k + 1) % 3). Watertightness, winding, face adjacency, components
// and hole filling all read this one grouping.
//
// Every function here buckets the directed edges by their larger vertex (a
// counting sort, linear in edges plus vertices) and orders each small bucket
// on its own, which is what keeps them fast on meshes of millions of faces.
// Face indices must be valid for `num_vertices`; each function throws
// MeshError for meshes too large for 32-bit edge ids.

#include <cstdint>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh::detail {

inline constexpr std::int32_t kBoundaryEdge = -1;     // used by one face only
inline constexpr std::int32_t kNonManifoldEdge = -2;  // used by three or more faces

struct EdgeGroups {
  // Directed edges ordered by their undirected key: larger vertex index, then
  // smaller vertex index, then edge id. Edges joining the same two vertices
  // are neighbours here.
  std::vector<std::uint32_t> sorted;
  // Offsets into `sorted` where each group starts, plus sorted.size() last.
  std::vector<std::uint32_t> group_start;
  // For each directed edge: the other edge of its group when the group holds
  // exactly two edges, otherwise kBoundaryEdge or kNonManifoldEdge.
  std::vector<std::int32_t> mate;

  std::size_t num_groups() const { return group_start.empty() ? 0 : group_start.size() - 1; }
};

// Groups the edges of `faces`.
EdgeGroups group_edges(const Faces& faces, Index num_vertices);

// Only the `mate` array of group_edges(), for callers that need no order.
std::vector<std::int32_t> edge_mates(const Faces& faces, Index num_vertices);

inline Index edge_from(const Faces& faces, Index edge) { return faces(edge / 3, edge % 3); }
inline Index edge_to(const Faces& faces, Index edge) { return faces(edge / 3, (edge % 3 + 1) % 3); }

// Whether every edge shared by exactly two faces runs opposite ways in them,
// given the `mate` array of group_edges() or edge_mates().
bool winding_consistent(const Faces& faces, const std::vector<std::int32_t>& mate);

// The same answer as winding_consistent(faces, edge_mates(...)) and, with
// `closed`, also that every edge is shared by exactly two faces; without
// building the groups, and stopping at the first edge that fails.
bool edges_consistent(const Faces& faces, Index num_vertices, bool closed);

// Face-connected components over edges shared by exactly two faces: a label
// per face, numbered by lowest face. Returns the number of components.
Index face_component_labels(const Faces& faces, Index num_vertices, std::vector<std::int32_t>& labels);

// Union-find labels over `num_items` items joined by `pairs`; components are
// numbered by their lowest item. Returns the number of components.
Index label_components(Index num_items, const std::vector<std::int32_t>& pair_items,
                       std::vector<std::int32_t>& labels);

}  // namespace vantorel::mesh::detail
