#pragma once
// Grouping of fragments that a same-part decision joins: a union-find over
// the fragment graph, shared by the learned and the model-free fused-shell
// splits so both group alike.

#include <cstdint>
#include <utility>
#include <vector>

namespace vantorel::ml {

// One component id per node 0 ... n_nodes - 1: each node starts as its own
// root; edges are taken in order, each with the flag at the same position of
// `same_mask` (entries beyond the shorter list are ignored), and a true flag
// attaches the root of i under the root of j (paths halved on the way). The
// result is each node's final root, so a component's id is the index of one
// of its members. Throws std::out_of_range for a flagged or unflagged edge
// whose endpoint lies outside [0, n_nodes) (before anything is joined), and
// std::invalid_argument for a negative n_nodes.
std::vector<std::int64_t> merge_components(std::int64_t n_nodes,
                                           const std::vector<std::pair<std::int64_t, std::int64_t>>& edges,
                                           const std::vector<bool>& same_mask);

}  // namespace vantorel::ml
