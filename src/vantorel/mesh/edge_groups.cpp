#include "vantorel/mesh/edge_groups.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace vantorel::mesh::detail {

namespace {

// Undirected key of an edge as one number: smaller vertex in the low half,
// larger vertex in the high half, so numeric order is (larger, smaller).
inline std::uint64_t edge_key(const Faces& faces, std::uint32_t edge) {
  const auto a = static_cast<std::uint64_t>(edge_from(faces, edge));
  const auto b = static_cast<std::uint64_t>(edge_to(faces, edge));
  return a < b ? (b << 32) | a : (a << 32) | b;
}

}  // namespace

EdgeGroups group_edges(const Faces& faces, Index num_vertices) {
  const Index num_edges = faces.rows() * 3;
  if (num_edges >= std::numeric_limits<std::int32_t>::max() ||
      num_vertices >= std::numeric_limits<std::int32_t>::max()) {
    throw MeshError("mesh too large for edge grouping: " + std::to_string(faces.rows()) + " faces");
  }
  EdgeGroups g;
  const auto ne = static_cast<std::uint32_t>(num_edges);
  // Counting sort by the larger vertex (stable in edge id), then each bucket by
  // the smaller vertex: linear work for the meshes we meet, whose buckets are
  // a handful of edges.
  std::vector<std::uint32_t> start(static_cast<std::size_t>(num_vertices) + 1, 0);
  for (std::uint32_t e = 0; e < ne; ++e) {
    ++start[static_cast<std::size_t>(std::max(edge_from(faces, e), edge_to(faces, e))) + 1];
  }
  std::partial_sum(start.begin(), start.end(), start.begin());
  g.sorted.resize(ne);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t e = 0; e < ne; ++e) {
      g.sorted[fill[static_cast<std::size_t>(std::max(edge_from(faces, e), edge_to(faces, e)))]++] = e;
    }
  }
  auto by_key = [&faces](std::uint32_t a, std::uint32_t b) {
    const std::uint64_t ka = edge_key(faces, a);
    const std::uint64_t kb = edge_key(faces, b);
    return ka < kb || (ka == kb && a < b);
  };
  for (std::size_t v = 0; v + 1 < start.size(); ++v) {
    const auto first = g.sorted.begin() + start[v];
    const auto last = g.sorted.begin() + start[v + 1];
    if (last - first > 1) std::sort(first, last, by_key);
  }
  start = {};

  g.mate.assign(ne, kBoundaryEdge);
  g.group_start.reserve(ne / 2 + 2);
  std::uint32_t i = 0;
  while (i < ne) {
    const std::uint64_t key = edge_key(faces, g.sorted[i]);
    std::uint32_t j = i + 1;
    while (j < ne && edge_key(faces, g.sorted[j]) == key) ++j;
    g.group_start.push_back(i);
    if (j - i == 2) {
      g.mate[g.sorted[i]] = static_cast<std::int32_t>(g.sorted[i + 1]);
      g.mate[g.sorted[i + 1]] = static_cast<std::int32_t>(g.sorted[i]);
    } else if (j - i > 2) {
      for (std::uint32_t k = i; k < j; ++k) g.mate[g.sorted[k]] = kNonManifoldEdge;
    }
    i = j;
  }
  g.group_start.push_back(ne);
  return g;
}

bool winding_consistent(const Faces& faces, const EdgeGroups& groups) {
  const auto ne = static_cast<std::int32_t>(groups.mate.size());
  for (std::int32_t e = 0; e < ne; ++e) {
    const std::int32_t m = groups.mate[e];
    // Each pair once; the two edges must run opposite ways.
    if (m > e && edge_to(faces, e) != edge_from(faces, m)) return false;
  }
  return true;
}

Index label_components(Index num_items, const std::vector<std::int32_t>& pair_items,
                       std::vector<std::int32_t>& labels) {
  std::vector<std::int32_t> parent(static_cast<std::size_t>(num_items));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&parent](std::int32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (std::size_t i = 0; i + 1 < pair_items.size(); i += 2) {
    const std::int32_t a = find(pair_items[i]);
    const std::int32_t b = find(pair_items[i + 1]);
    // The smaller root wins, so each root is its component's lowest item.
    if (a < b) {
      parent[b] = a;
    } else if (b < a) {
      parent[a] = b;
    }
  }
  labels.assign(static_cast<std::size_t>(num_items), -1);
  std::int32_t count = 0;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(num_items); ++i) {
    const std::int32_t root = find(i);
    labels[i] = root == i ? count++ : labels[root];
  }
  return count;
}

}  // namespace vantorel::mesh::detail
