/*
 * Guards a graph network's input and runs its message passing. check_graph_inputs goes from node
 * points to node features, edges and edge features, and a failed check ends in bad_graph_input, so
 * callers see one exception type. mean_message_passing indexes with the edges without testing
 * them, so check_edges has to pass first.
 */
#include "torch_plugin/graph_layers.h"

#include <stdexcept>
#include <string>

namespace vantorel::torch_plugin {

std::string shape_text(const torch::Tensor& t) { return c10::str(t.sizes()); }

void bad_graph_input(const std::string& what) { throw std::invalid_argument("graph network input: " + what); }

void require_shape(const torch::Tensor& t, const char* name, std::int64_t rows, std::int64_t cols) {
  // The rank is tested first because size(1) on a one-dimensional tensor would raise the library's
  // own error.
  if (t.dim() != 2 || t.size(0) != rows || t.size(1) != cols) {
    bad_graph_input(std::string(name) + " has shape " + shape_text(t) + ", expected [" + std::to_string(rows) + ", " +
                    std::to_string(cols) + "]");
  }
}

void check_edges(const torch::Tensor& edges, std::int64_t n_nodes) {
  if (edges.dim() != 2 || edges.size(1) != 2 || edges.scalar_type() != torch::kInt64) {
    bad_graph_input("edges must be an [E, 2] int64 array, got " + shape_text(edges) + " of " +
                    std::string(c10::toString(edges.scalar_type())));
  }
  if (edges.numel() == 0) return;
  // One flag per row, set if either end is out of range. With 3 nodes and rows (0,1), (1,3),
  // (-1,0) the flags are false, true, true, and the message names edge 1.
  const torch::Tensor bad = ((edges < 0) | (edges >= n_nodes)).any(1);
  if (!bad.any().item<bool>()) return;
  const std::int64_t row = bad.nonzero().select(1, 0)[0].item<std::int64_t>();
  const torch::Tensor pair = edges[row].to(torch::kCPU);
  bad_graph_input("edge " + std::to_string(row) + " joins nodes " + std::to_string(pair[0].item<std::int64_t>()) +
                  " and " + std::to_string(pair[1].item<std::int64_t>()) + ", but the graph's nodes are 0.." +
                  std::to_string(n_nodes - 1));
}

void check_graph_inputs(const torch::Tensor& node_pts, const torch::Tensor& node_feats, std::int64_t n_feats,
                        const torch::Tensor& edges, std::int64_t n_edge_feats,
                        const std::optional<torch::Tensor>& edge_feats) {
  if (node_pts.dim() != 3 || node_pts.size(1) < 1 || node_pts.size(2) != 3) {
    bad_graph_input("node points have shape " + shape_text(node_pts) + ", expected [N, P >= 1, 3]");
  }
  const std::int64_t n = node_pts.size(0);
  require_shape(node_feats, "node features", n, n_feats);
  check_edges(edges, n);
  if (n_edge_feats > 0) {
    // bad_graph_input does not return, so the dereference below is reached only with a value.
    if (!edge_feats) bad_graph_input("the network takes " + std::to_string(n_edge_feats) + " edge features, none given");
    require_shape(*edge_feats, "edge features", edges.size(0), n_edge_feats);
  }
}

std::int64_t layer_input(std::int64_t a, std::int64_t times, std::int64_t b) {
  std::int64_t out = 0;
  // 64 * 3 + 5 gives 197; the sum is tried only if the product fits.
  if (__builtin_mul_overflow(a, times, &out) || __builtin_add_overflow(out, b, &out)) {
    throw std::invalid_argument("graph network sizes too large (width " + std::to_string(a) + ", extra inputs " +
                                std::to_string(b) + ")");
  }
  return out;
}

torch::Tensor mean_message_passing(torch::Tensor h, const torch::Tensor& edges, torch::nn::ModuleList& mp) {
  const std::int64_t n = h.size(0);
  const torch::Tensor first = edges.select(1, 0), second = edges.select(1, 1);
  const torch::Tensor src = torch::cat({first, second}), dst = torch::cat({second, first});
  // Rows (0,1) and (0,2) give dst 1, 2, 0, 0 and degrees 2, 1, 1. The clamp makes a node without
  // edges divide 0 by 1 instead of 0 by 0, which would be NaN.
  const torch::Tensor deg =
      torch::zeros({n, 1}, h.options()).index_add(0, dst, torch::ones({dst.size(0), 1}, h.options())).clamp_min(1.0);
  for (const auto& layer : *mp) {
    // Read from the old h of all nodes before h is replaced, so node order has no effect.
    const torch::Tensor mean = torch::zeros_like(h).index_add(0, dst, h.index_select(0, src)) / deg;
    h = layer->as<torch::nn::Sequential>()->forward(torch::cat({h, mean}, 1));
  }
  return h;
}

}  // namespace vantorel::torch_plugin
