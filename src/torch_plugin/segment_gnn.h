#pragma once
// The segmentation graph network: one pass over the convex fragments of a
// fused mesh (a point cloud and a few shape features per fragment) and its
// candidate edges, giving one same-body logit per edge. Also its checkpoint
// "segment_gnn.pt" and the conversion of the C graph arrays into tensors.
// Lives in the plugin only; libvantorel reaches it through
// vantorel/ml/torch_plugin_abi.h.

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "torch_plugin/gnn.h"
#include "vantorel/ml/torch_plugin_abi.h"

namespace vantorel::torch_plugin {

inline constexpr std::int64_t kSegmentDefaultWidth = 96;
inline constexpr std::int64_t kSegmentLayers = 2;
inline constexpr double kSegmentEdgeDropout = 0.2;

struct SegmentConfig {
  std::int64_t n_feats = 0;
  std::int64_t width = kSegmentDefaultWidth;
  std::int64_t n_edge_feats = 0;  // 0: edge features are not used
};

// Parameter names are the checkpoint's, fourteen tensors in registration
// order: enc.0 (3 -> 64), enc.2 (64 -> width), node0.0, mp.0.0, mp.1.0,
// edge.0 (2 width + n_edge_feats -> width, then dropout 0.2), same_head.
struct SegmentGNNImpl : torch::nn::Module {
  // Throws std::invalid_argument for a width below 1 or a negative count.
  explicit SegmentGNNImpl(const SegmentConfig& config);

  // node_pts (N, P, 3) float with P >= 1, node_feats (N, n_feats), edges
  // (E, 2) int64; edge_feats (E, n_edge_feats) is required exactly when
  // n_edge_feats > 0 and ignored otherwise. Gives the E logits. The edge
  // state reads (h[a] + h[b], |h[a] - h[b]|), so swapping an edge's ends
  // changes nothing but the edge features it is given. Throws
  // std::invalid_argument for a shape that does not fit or an edge naming a
  // node outside 0..N-1.
  torch::Tensor forward(const torch::Tensor& node_pts, const torch::Tensor& node_feats, const torch::Tensor& edges,
                        const std::optional<torch::Tensor>& edge_feats = std::nullopt);

  SegmentConfig config;
  torch::nn::Sequential enc{nullptr};
  torch::nn::Sequential node0{nullptr};
  torch::nn::ModuleList mp{nullptr};
  torch::nn::Sequential edge{nullptr};
  torch::nn::Linear same_head{nullptr};
};
TORCH_MODULE(SegmentGNN);

// Reads "state_dict" and "n_feats" (required), "width" (96) and
// "n_edge_feats" (0), and rebuilds the network in evaluation mode on the
// CPU. Loading is strict: every parameter with its shape, no entry of
// another name (a copy that skipped a missing parameter would serve random
// weights). Throws CheckpointError.
SegmentGNN load_segment_gnn(const std::filesystem::path& path);

// Writes the four entries in order: "state_dict", "n_feats", "width",
// "n_edge_feats". Atomic; throws CheckpointError.
void save_segment_gnn(const SegmentGNN& net, const std::filesystem::path& path);

// One graph's forward inputs as tensors on `device` (checked as the graph
// network's, edge features only when n_edge_feats > 0), and its same-part
// targets as floats when `with_targets`.
struct SegmentGraphTensors {
  torch::Tensor node_points;  // (N, P, 3)
  torch::Tensor node_feats;   // (N, n_feats)
  torch::Tensor edges;        // (E, 2) int64
  std::optional<torch::Tensor> edge_feats;
  torch::Tensor same_part;  // (E) float, 1.0 on same-part edges
};
SegmentGraphTensors segment_tensors(const vt_segment_graph& graph, const SegmentConfig& config,
                                    const torch::Device& device, bool with_targets);

// The E logits of one evaluation pass without gradients, on the CPU.
torch::Tensor evaluate_segment(SegmentGNN& net, const SegmentGraphTensors& graph);

}  // namespace vantorel::torch_plugin
