#include "torch_plugin/segment_train.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "torch_plugin/compute_lock.h"
#include "torch_plugin/device.h"
#include "torch_plugin/rotations.h"

namespace vantorel::torch_plugin {

namespace F = torch::nn::functional;

namespace {

[[noreturn]] void bad_training(const std::string& what) {
  throw std::invalid_argument("segmentation network training: " + what);
}

}  // namespace

SegmentGNN train_segment_gnn(const vt_segment_train_input& in) {
  check_visiting_order(in.order, in.epochs, in.n_graphs, "segmentation network training");
  if (in.graphs == nullptr) bad_training("missing input arrays");
  if (!std::isfinite(in.pos_weight) || in.pos_weight <= 0.0F) {
    bad_training("the same-part class weight must be finite and positive, got " + std::to_string(in.pos_weight));
  }
  const torch::Device device = training_device(in.device, "segmentation network training");
  const SegmentConfig config{in.n_feats, in.width, in.n_edge_feats};
  std::vector<SegmentGraphTensors> graphs;
  graphs.reserve(static_cast<std::size_t>(in.n_graphs));
  bool any_edges = false;
  for (std::int64_t i = 0; i < in.n_graphs; ++i) {
    try {
      // Copied, so that the device tensors never alias the caller's arrays.
      SegmentGraphTensors t = segment_tensors(in.graphs[i], config, torch::kCPU, true);
      for (torch::Tensor* x : {&t.node_points, &t.node_feats, &t.edges, &t.same_part}) *x = x->to(device, false, true);
      if (t.edge_feats) t.edge_feats = t.edge_feats->to(device, false, true);
      any_edges = any_edges || t.edges.size(0) > 0;
      graphs.push_back(std::move(t));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("training graph " + std::to_string(i) + ": " + e.what());
    }
  }
  if (!any_edges) bad_training("no optimisation step would be taken: no training graph has candidate edges");
  const torch::Tensor pos_weight = torch::full({1}, in.pos_weight, torch::TensorOptions().device(device));

  // The seed drives the initial weights, dropout and the rotations alike.
  torch::manual_seed(in.seed);
  SegmentGNN model(config);
  model->to(device);
  torch::optim::Adam opt(model->parameters(), torch::optim::AdamOptions(1e-3).weight_decay(1e-4));
  const auto loss_options = F::BinaryCrossEntropyWithLogitsFuncOptions().pos_weight(pos_weight);
  for (std::int64_t ep = 0; ep < in.epochs; ++ep) {
    model->train();
    for (std::int64_t i = 0; i < in.n_graphs; ++i) {
      const SegmentGraphTensors& g = graphs[static_cast<std::size_t>(in.order[ep * in.n_graphs + i])];
      if (g.edges.size(0) == 0) continue;
      const auto lock = compute_lock();
      // One rotation per step, shared by all the graph's clouds: every point
      // p becomes R p.
      const torch::Tensor r = qr_rotation(device);
      const torch::Tensor pts = torch::matmul(g.node_points, r.t());
      const torch::Tensor logits = model->forward(pts, g.node_feats, g.edges, g.edge_feats);
      const torch::Tensor loss = F::binary_cross_entropy_with_logits(logits, g.same_part, loss_options);
      opt.zero_grad();
      loss.backward();
      opt.step();
    }
  }
  model->eval();
  return model;
}

}  // namespace vantorel::torch_plugin
