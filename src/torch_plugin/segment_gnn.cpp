#include "torch_plugin/segment_gnn.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "torch_plugin/compute_lock.h"
#include "torch_plugin/graph_layers.h"
#include "torch_plugin/parameters.h"

namespace vantorel::torch_plugin {

namespace nn = torch::nn;

SegmentGNNImpl::SegmentGNNImpl(const SegmentConfig& config_) : config(config_) {
  const std::int64_t w = config.width;
  if (w < 1) throw std::invalid_argument("segmentation network width must be at least 1, got " + std::to_string(w));
  if (config.n_feats < 0 || config.n_edge_feats < 0) {
    throw std::invalid_argument("segmentation network sizes must not be negative (n_feats " +
                                std::to_string(config.n_feats) + ", n_edge_feats " +
                                std::to_string(config.n_edge_feats) + ")");
  }
  const std::int64_t node_in = layer_input(w, 1, config.n_feats), edge_in = layer_input(w, 2, config.n_edge_feats);
  // Registration order fixes the order of the saved parameters.
  enc = register_module("enc", nn::Sequential(nn::Linear(3, 64), nn::ReLU(), nn::Linear(64, w), nn::ReLU()));
  node0 = register_module("node0", nn::Sequential(nn::Linear(node_in, w), nn::ReLU()));
  mp = register_module("mp", nn::ModuleList());
  for (std::int64_t i = 0; i < kSegmentLayers; ++i) mp->push_back(nn::Sequential(nn::Linear(2 * w, w), nn::ReLU()));
  edge = register_module("edge",
                         nn::Sequential(nn::Linear(edge_in, w), nn::ReLU(), nn::Dropout(kSegmentEdgeDropout)));
  same_head = register_module("same_head", nn::Linear(w, 1));
}

torch::Tensor SegmentGNNImpl::forward(const torch::Tensor& node_pts, const torch::Tensor& node_feats,
                                      const torch::Tensor& edges, const std::optional<torch::Tensor>& edge_feats) {
  check_graph_inputs(node_pts, node_feats, config.n_feats, edges, config.n_edge_feats, edge_feats);
  // A shared encoder over every point of every fragment, max-pooled per
  // fragment, then joined with the fragment's shape features.
  torch::Tensor h = std::get<0>(enc->forward(node_pts).max(1));
  h = node0->forward(torch::cat({h, node_feats}, 1));
  h = mean_message_passing(h, edges, mp);

  // Symmetric in the two ends: a pair scores alike in either orientation.
  const torch::Tensor ha = h.index_select(0, edges.select(1, 0)), hb = h.index_select(0, edges.select(1, 1));
  std::vector<torch::Tensor> parts = {ha + hb, (ha - hb).abs()};
  if (config.n_edge_feats > 0) parts.push_back(*edge_feats);
  return same_head->forward(edge->forward(torch::cat(parts, 1))).squeeze(-1);
}

namespace {

// The stored sizes against the stored layers that carry them, before any
// network is built from them.
void check_stored_sizes(const SegmentConfig& config, const NamedTensors& state) {
  if (config.width < 1) return;  // the network's own check names it
  expect_stored_shape(state, "enc.2.weight", config.width, 64, "\"width\"");
  expect_stored_shape(state, "node0.0.weight", config.width, layer_input(config.width, 1, config.n_feats),
                      "\"width\" and \"n_feats\"");
  expect_stored_shape(state, "edge.0.weight", config.width, layer_input(config.width, 2, config.n_edge_feats),
                      "\"width\" and \"n_edge_feats\"");
}

}  // namespace

SegmentGNN load_segment_gnn(const std::filesystem::path& path) {
  const Checkpoint ckpt = Checkpoint::load(path);
  const std::string origin = "checkpoint '" + path.filename().string() + "'";
  const NamedTensors state = ckpt.get_tensors("state_dict");
  SegmentConfig config;
  config.n_feats = ckpt.get_int("n_feats");
  config.width = ckpt.find_int("width").value_or(kSegmentDefaultWidth);
  config.n_edge_feats = ckpt.find_int("n_edge_feats").value_or(0);
  SegmentGNN net{nullptr};
  try {
    check_stored_sizes(config, state);
    net = SegmentGNN(config);
  } catch (const std::invalid_argument& e) {
    throw CheckpointError(origin + ": " + e.what());
  }
  try {
    load_parameters(*net, state, {}, true);
  } catch (const CheckpointError& e) {
    throw CheckpointError(origin + ": " + e.what());
  }
  net->eval();
  return net;
}

void save_segment_gnn(const SegmentGNN& net, const std::filesystem::path& path) {
  Checkpoint ckpt;
  ckpt.set_tensors("state_dict", named_parameters(net));
  ckpt.set_int("n_feats", net->config.n_feats);
  ckpt.set_int("width", net->config.width);
  ckpt.set_int("n_edge_feats", net->config.n_edge_feats);
  ckpt.save(path);
}

SegmentGraphTensors segment_tensors(const vt_segment_graph& g, const SegmentConfig& config,
                                    const torch::Device& device, bool with_targets) {
  // The graph network's conversion checks counts, sizes and edges alike.
  vt_gnn_graph as_gnn{};
  as_gnn.node_points = g.node_points;
  as_gnn.n_nodes = g.n_nodes;
  as_gnn.n_points = g.n_points;
  as_gnn.node_feats = g.node_feats;
  as_gnn.edges = g.edges;
  as_gnn.n_edges = g.n_edges;
  as_gnn.edge_feats = g.edge_feats;
  GnnGraphTensors t =
      graph_tensors(as_gnn, GnnConfig{config.n_feats, config.width, config.n_edge_feats, 0}, device, false);
  SegmentGraphTensors out{std::move(t.node_points), std::move(t.node_feats), std::move(t.edges),
                          std::move(t.edge_feats), torch::Tensor()};
  if (with_targets) {
    if (g.same_part == nullptr && g.n_edges > 0) bad_graph_input("the graph has no same-part labels");
    out.same_part = g.n_edges == 0 ? torch::zeros({0}, torch::kFloat32)
                                   : torch::from_blob(const_cast<std::uint8_t*>(g.same_part), {g.n_edges}, torch::kUInt8)
                                         .ne(0)
                                         .to(torch::kFloat32);
    out.same_part = out.same_part.to(device);
  }
  return out;
}

torch::Tensor evaluate_segment(SegmentGNN& net, const SegmentGraphTensors& graph) {
  torch::NoGradGuard no_grad;
  const auto lock = compute_lock();
  if (net->is_training()) net->eval();
  return net->forward(graph.node_points, graph.node_feats, graph.edges, graph.edge_feats)
      .to(torch::kCPU)
      .contiguous();
}

}  // namespace vantorel::torch_plugin
