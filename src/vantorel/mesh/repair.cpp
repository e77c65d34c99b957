// Hole filling and winding repair (declared in cleanup.h).

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/edge_groups.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::mesh {

namespace {

using detail::edge_from;
using detail::edge_to;

// Fill faces whose edge cross product is this short have no usable normal.
constexpr double kMinFillNormal = 1e-13;

// The graph of boundary edges: nodes in order of first appearance, each with
// its neighbours in order of appearance and the boundary edge to each.
struct BoundaryGraph {
  std::vector<Index> vertex;                                     // node -> vertex
  std::vector<std::vector<std::pair<std::int32_t, std::uint32_t>>> adj;  // (node, edge)

  std::int32_t node_of(Index v, std::unordered_map<Index, std::int32_t>& ids) {
    auto [it, inserted] = ids.emplace(v, static_cast<std::int32_t>(vertex.size()));
    if (inserted) {
      vertex.push_back(v);
      adj.emplace_back();
    }
    return it->second;
  }
  void add_edge(std::int32_t a, std::int32_t b, std::uint32_t edge) {
    adj[a].emplace_back(b, edge);
    if (a != b) adj[b].emplace_back(a, edge);
  }
  std::uint32_t edge_between(std::int32_t a, std::int32_t b) const {
    for (const auto& [n, e] : adj[a]) {
      if (n == b) return e;
    }
    return 0;  // unreachable: callers ask only for edges of a cycle
  }
};

// Boundary edges (used by one face) in key order, as an undirected graph.
BoundaryGraph boundary_graph(const Faces& faces, const detail::EdgeGroups& groups) {
  BoundaryGraph g;
  std::unordered_map<Index, std::int32_t> ids;
  for (std::size_t i = 0; i < groups.num_groups(); ++i) {
    if (groups.group_start[i + 1] - groups.group_start[i] != 1) continue;
    const std::uint32_t e = groups.sorted[groups.group_start[i]];
    const std::int32_t a = g.node_of(edge_from(faces, e), ids);
    const std::int32_t b = g.node_of(edge_to(faces, e), ids);
    g.add_edge(a, b, e);
  }
  return g;
}

bool contains(const std::vector<std::int32_t>& set, std::int32_t x) {
  return std::find(set.begin(), set.end(), x) != set.end();
}

// A cycle basis of the graph found from spanning trees, one tree per connected
// piece, roots taken from the last remaining node. Each cycle lists its nodes
// in order around it.
std::vector<std::vector<std::int32_t>> cycle_basis(const BoundaryGraph& g) {
  const auto n = static_cast<std::int32_t>(g.vertex.size());
  std::vector<char> done(static_cast<std::size_t>(n), 0);
  std::vector<std::int32_t> pred(static_cast<std::size_t>(n), -1);
  std::vector<std::vector<std::int32_t>> used(static_cast<std::size_t>(n));
  std::vector<char> in_used(static_cast<std::size_t>(n), 0);
  std::vector<std::vector<std::int32_t>> cycles;
  std::int32_t last = n - 1;
  while (true) {
    while (last >= 0 && done[last]) --last;
    if (last < 0) break;
    const std::int32_t root = last;
    std::vector<std::int32_t> tree{root};
    std::vector<std::int32_t> stack{root};
    pred[root] = root;
    in_used[root] = 1;
    while (!stack.empty()) {
      const std::int32_t z = stack.back();
      stack.pop_back();
      for (const auto& [nbr, edge] : g.adj[z]) {
        if (!in_used[nbr]) {
          pred[nbr] = z;
          tree.push_back(nbr);
          stack.push_back(nbr);
          in_used[nbr] = 1;
          used[nbr] = {z};
        } else if (nbr == z) {
          cycles.push_back({z});
        } else if (!contains(used[z], nbr)) {
          std::vector<std::int32_t> cycle{nbr, z};
          std::int32_t p = pred[z];
          while (!contains(used[nbr], p)) {
            cycle.push_back(p);
            p = pred[p];
          }
          cycle.push_back(p);
          cycles.push_back(std::move(cycle));
          used[nbr].push_back(z);
        }
      }
    }
    for (std::int32_t node : tree) done[node] = 1;
  }
  return cycles;
}

}  // namespace

Index fill_holes(TriMesh& mesh) {
  check_face_indices(mesh);
  if (mesh.num_faces() < 3) return 0;
  const detail::EdgeGroups groups = detail::group_edges(mesh.faces, mesh.num_vertices());
  std::size_t boundary_edges = 0;
  for (std::size_t i = 0; i < groups.num_groups(); ++i) {
    boundary_edges += groups.group_start[i + 1] - groups.group_start[i] == 1;
  }
  if (boundary_edges < 3) return 0;
  const BoundaryGraph g = boundary_graph(mesh.faces, groups);

  std::vector<std::array<std::int32_t, 3>> new_faces;
  for (const auto& hole : cycle_basis(g)) {
    if (hole.size() == 3) {
      new_faces.push_back({hole[0], hole[1], hole[2]});
    } else if (hole.size() == 4) {
      new_faces.push_back({hole[0], hole[1], hole[2]});
      new_faces.push_back({hole[2], hole[3], hole[0]});
    }
  }
  // Wind each new face against the boundary edge its first side closes, as a
  // neighbour of a consistently wound mesh would be; a fill face without area
  // (a hole across coincident vertices) is not added.
  std::vector<std::array<Index, 3>> rows;
  for (const auto& f : new_faces) {
    const std::uint32_t edge = g.edge_between(f[0], f[1]);
    const bool opposed = g.vertex[f[0]] == edge_to(mesh.faces, edge);
    std::array<Index, 3> row{};
    for (int k = 0; k < 3; ++k) row[k] = g.vertex[f[opposed ? k : 2 - k]];
    const Vec3 a = mesh.vertices.row(row[0]).transpose();
    const Vec3 n = (mesh.vertices.row(row[1]).transpose() - a).cross(mesh.vertices.row(row[2]).transpose() - a);
    if (n.norm() > kMinFillNormal) rows.push_back(row);
  }
  const Index old = mesh.num_faces();
  mesh.faces.conservativeResize(old + static_cast<Index>(rows.size()), 3);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (int k = 0; k < 3; ++k) mesh.faces(old + static_cast<Index>(i), k) = rows[i][k];
  }
  return static_cast<Index>(rows.size());
}

void fix_normals(TriMesh& mesh) {
  check_face_indices(mesh);
  const Index nf = mesh.num_faces();
  if (nf == 0) return;
  const std::vector<std::int32_t> mate = detail::edge_mates(mesh.faces, mesh.num_vertices());
  if (!detail::winding_consistent(mesh.faces, mate)) {
    // Breadth-first over face adjacency: each face reached is made to run its
    // shared edge opposite to the face it was reached from.
    std::vector<char> visited(static_cast<std::size_t>(nf), 0);
    std::vector<char> flipped(static_cast<std::size_t>(nf), 0);
    std::deque<Index> queue;
    for (Index start = 0; start < nf; ++start) {
      if (visited[start]) continue;
      visited[start] = 1;
      queue.push_back(start);
      while (!queue.empty()) {
        const Index a = queue.front();
        queue.pop_front();
        for (Index k = 0; k < 3; ++k) {
          const Index e = 3 * a + k;
          const std::int32_t m = mate[e];
          if (m < 0 || visited[m / 3]) continue;
          const Index b = m / 3;
          visited[b] = 1;
          const Index a_from = flipped[a] ? edge_to(mesh.faces, e) : edge_from(mesh.faces, e);
          if (a_from == edge_from(mesh.faces, m)) flipped[b] = 1;
          queue.push_back(b);
        }
      }
    }
    for (Index f = 0; f < nf; ++f) {
      if (flipped[f]) std::swap(mesh.faces(f, 0), mesh.faces(f, 2));
    }
  }
  if (signed_volume(mesh) < 0.0) invert(mesh);
}

}  // namespace vantorel::mesh
