#include "vantorel/ml/merge_components.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vantorel::ml {

std::vector<std::int64_t> merge_components(std::int64_t n_nodes,
                                           const std::vector<std::pair<std::int64_t, std::int64_t>>& edges,
                                           const std::vector<bool>& same_mask) {
  if (n_nodes < 0) throw std::invalid_argument("merge_components: n_nodes " + std::to_string(n_nodes) + " < 0");
  const std::size_t n_pairs = std::min(edges.size(), same_mask.size());
  // Checked first, so a bad edge changes nothing and reports itself rather
  // than writing outside the parent table.
  for (std::size_t e = 0; e < n_pairs; ++e) {
    const auto [i, j] = edges[e];
    if (i < 0 || i >= n_nodes || j < 0 || j >= n_nodes) {
      throw std::out_of_range("merge_components: edge " + std::to_string(e) + " (" + std::to_string(i) + ", " +
                              std::to_string(j) + ") has an endpoint outside [0, " + std::to_string(n_nodes) + ")");
    }
  }
  std::vector<std::int64_t> parent(static_cast<std::size_t>(n_nodes));
  for (std::int64_t i = 0; i < n_nodes; ++i) parent[static_cast<std::size_t>(i)] = i;
  const auto find = [&](std::int64_t x) {
    while (parent[static_cast<std::size_t>(x)] != x) {
      auto& p = parent[static_cast<std::size_t>(x)];
      p = parent[static_cast<std::size_t>(p)];
      x = p;
    }
    return x;
  };
  for (std::size_t e = 0; e < n_pairs; ++e) {
    if (!same_mask[e]) continue;
    const std::int64_t ri = find(edges[e].first);
    const std::int64_t rj = find(edges[e].second);
    if (ri != rj) parent[static_cast<std::size_t>(ri)] = rj;
  }
  std::vector<std::int64_t> ids(parent.size());
  for (std::int64_t i = 0; i < n_nodes; ++i) ids[static_cast<std::size_t>(i)] = find(i);
  return ids;
}

}  // namespace vantorel::ml
