#pragma once
// The assembly graph network: one pass over a whole assembly, whose nodes
// are parts (a point cloud and a few shape features each) and whose edges
// are candidate joints, with five per-edge heads (structure, joint type,
// axis class and axis direction in the child's principal frame, actuation).
// Also its checkpoint "joint_gnn.pt", the class-weighted focal loss of the
// type head and the conversion of the C graph arrays into tensors. Lives in
// the plugin only; libvantorel reaches it through vantorel/ml/torch_plugin_abi.h.

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "torch_plugin/checkpoint.h"
#include "torch_plugin/graph_layers.h"
#include "torch_plugin/parameters.h"
#include "vantorel/ml/torch_plugin_abi.h"

namespace vantorel::torch_plugin {

inline constexpr std::int64_t kGnnDefaultWidth = 128;
inline constexpr std::int64_t kGnnLayers = 2;
inline constexpr double kGnnEdgeDropout = 0.2;

struct GnnConfig {
  std::int64_t n_feats = 0;
  std::int64_t width = kGnnDefaultWidth;
  std::int64_t n_edge_feats = 0;  // 0: the edge layer takes no edge features
  std::int64_t n_axis_extra = 0;  // 0: the axis heads take no candidate-axis input
};

// The five per-edge outputs, E rows each; no activation applied.
struct GnnOutputs {
  torch::Tensor struct_logit;  // (E)
  torch::Tensor type_logits;   // (E, 4)
  torch::Tensor axis_logits;   // (E, 3)
  torch::Tensor axis_reg;      // (E, 3), coefficients in the child's principal basis
  torch::Tensor actuated;      // (E)
};

// Parameter names are the checkpoint's: enc.0/2/4, node0.0, mp.<i>.0,
// edge.0, then the five heads, in that registration order.
struct AssemblyGNNImpl : torch::nn::Module {
  // Throws std::invalid_argument for a width below 1 or a negative count.
  explicit AssemblyGNNImpl(const GnnConfig& config);

  // node_pts (N, P, 3) float with P >= 1, node_feats (N, n_feats), edges
  // (E, 2) int64 (first, second endpoint; parent then child for a joint).
  // edge_feats (E, n_edge_feats) is required exactly when n_edge_feats > 0
  // (ignored otherwise); an absent axis_extra stands for zeros and is
  // ignored when n_axis_extra is 0. Throws std::invalid_argument for a shape
  // that does not fit or an edge naming a node outside 0..N-1.
  GnnOutputs forward(const torch::Tensor& node_pts, const torch::Tensor& node_feats, const torch::Tensor& edges,
                     const std::optional<torch::Tensor>& edge_feats = std::nullopt,
                     const std::optional<torch::Tensor>& axis_extra = std::nullopt);

  GnnConfig config;
  torch::nn::Sequential enc{nullptr};
  torch::nn::Sequential node0{nullptr};
  torch::nn::ModuleList mp{nullptr};
  torch::nn::Sequential edge{nullptr};
  torch::nn::Linear struct_head{nullptr};
  torch::nn::Linear type_head{nullptr};
  torch::nn::Linear axis_head{nullptr};
  torch::nn::Linear axis_reg_head{nullptr};
  torch::nn::Linear actuated_head{nullptr};
};
TORCH_MODULE(AssemblyGNN);

// A network rebuilt from "joint_gnn.pt", in evaluation mode on the CPU.
struct LoadedGnn {
  AssemblyGNN net{nullptr};
  bool has_actuated_head = false;  // absent: false
  bool has_axis_reg = false;       // absent: false
};

// Reads "state_dict" and "n_feats" (required), "width" (128), "n_edge_feats"
// and "n_axis_extra" (0) and the two flags. Loading is strict: every
// parameter with its shape and no unknown entry, except that the axis
// regression head and the actuation head may each be missing whole while
// their flag is absent or false (they then keep fresh weights). Throws
// CheckpointError.
LoadedGnn load_gnn(const std::filesystem::path& path);

// Writes the eight-entry map: "state_dict", "n_feats", "width",
// "n_edge_feats", "n_axis_extra", "has_actuated_head" (true),
// "has_axis_reg", "type_classes". Atomic; throws CheckpointError.
void save_gnn(const AssemblyGNN& net, const std::filesystem::path& path, bool has_axis_reg);

// Class-weighted focal cross-entropy: the mean over the M rows of
// -w[t] * max(1 - p_t, 1e-6)^gamma * log p_t (divided by M, not by the sum
// of weights). logits (M, C), target (M) int64, weight (C). Throws
// std::invalid_argument for M = 0.
torch::Tensor focal_ce(const torch::Tensor& logits, const torch::Tensor& target, const torch::Tensor& weight,
                       double gamma = 1.5);

// One graph's arrays as tensors on `device`: the forward inputs always, the
// targets only when `with_targets`. On the CPU the tensors are views of the
// caller's arrays, which must outlive them; nothing writes through them.
struct GnnGraphTensors {
  torch::Tensor node_points;  // (N, P, 3) float
  torch::Tensor node_feats;   // (N, n_feats) float
  torch::Tensor edges;        // (E, 2) int64
  std::optional<torch::Tensor> edge_feats;
  std::optional<torch::Tensor> axis_extra;
  torch::Tensor is_joint;                 // (E) bool
  torch::Tensor edge_type;                // (E) int64
  torch::Tensor axis_cls;                 // (E) int64
  torch::Tensor axis_reg;                 // (E, 3) float
  torch::Tensor articulated;              // (E) bool
  std::optional<torch::Tensor> actuated;  // (E) bool
};

// Checks the sizes and edge indices against the network's configuration
// (std::invalid_argument naming what is wrong) and copies the arrays. Edge
// features are taken only when n_edge_feats > 0 and candidate-axis inputs
// only when n_axis_extra > 0.
GnnGraphTensors graph_tensors(const vt_gnn_graph& graph, const GnnConfig& config, const torch::Device& device,
                              bool with_targets);

// The five outputs of one evaluation pass without gradients, on the CPU.
GnnOutputs evaluate(AssemblyGNN& net, const GnnGraphTensors& graph);

}  // namespace vantorel::torch_plugin
