#pragma once
// What the plugin's graph networks share: the checks of one graph's input
// tensors, the overflow-checked width of a layer that reads several node
// states, and the mean-message passing over the candidate edges in both
// directions.

#include <torch/torch.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel::torch_plugin {

// A tensor's shape as text, for messages.
std::string shape_text(const torch::Tensor& t);

// Throws std::invalid_argument "graph network input: <what>".
[[noreturn]] void bad_graph_input(const std::string& what);

// Throws (as bad_graph_input) unless `t` is a (rows, cols) matrix.
void require_shape(const torch::Tensor& t, const char* name, std::int64_t rows, std::int64_t cols);

// Throws std::invalid_argument naming the first edge whose index lies
// outside 0..n_nodes-1, or when `edges` is not (E, 2) int64. Works on any
// device; checked before any indexing so a bad graph never reaches the
// tensor library's own asserts.
void check_edges(const torch::Tensor& edges, std::int64_t n_nodes);

// The inputs every graph network reads, checked before any layer runs:
// node_pts (N, P >= 1, 3), node_feats (N, n_feats), edges as check_edges
// wants them, and edge_feats (E, n_edge_feats), required exactly when
// n_edge_feats > 0 (not looked at otherwise). Throws std::invalid_argument.
void check_graph_inputs(const torch::Tensor& node_pts, const torch::Tensor& node_feats, std::int64_t n_feats,
                        const torch::Tensor& edges, std::int64_t n_edge_feats,
                        const std::optional<torch::Tensor>& edge_feats);

// times * a + b, the input width of a layer that reads `times` node states
// of width `a` and `b` extra columns. Sizes come from checkpoints and
// callers, so the sum must not wrap: throws std::invalid_argument when it
// would.
std::int64_t layer_input(std::int64_t a, std::int64_t times, std::int64_t b);

// Each member of `mp` in turn replaces the node states h (N, W) by
// layer(h ‖ mean message), the mean taken over the directed edges that
// arrive at a node: every row (a, b) of `edges` (E, 2, int64, indices
// already checked) sends a → b and b → a. A node without edges gets a zero
// mean; a repeated row counts as often as it is listed.
torch::Tensor mean_message_passing(torch::Tensor h, const torch::Tensor& edges, torch::nn::ModuleList& mp);

}  // namespace vantorel::torch_plugin
