#include "torch_plugin/gnn_train.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "torch_plugin/compute_lock.h"
#include "torch_plugin/device.h"
#include "torch_plugin/rotations.h"

namespace vantorel::torch_plugin {

namespace F = torch::nn::functional;

namespace {

[[noreturn]] void bad_training(const std::string& what) {
  throw std::invalid_argument("graph network training: " + what);
}

}  // namespace

GnnTrainGraph train_graph(const vt_gnn_graph& graph, const GnnConfig& config, const torch::Device& device) {
  if (graph.n_edges == 0) bad_training("a graph without candidate edges cannot be trained on");
  GnnTrainGraph out;
  // Index sets are found on the host so that the per-step loss never waits
  // on the device to learn whether a term applies.
  out.tensors = graph_tensors(graph, config, torch::kCPU, true);
  const GnnGraphTensors& t = out.tensors;
  out.structure_target = t.is_joint.to(torch::kFloat32);
  out.joints = t.is_joint.nonzero().select(1, 0);
  out.joint_types = t.edge_type.index_select(0, out.joints);
  out.articulated = (t.is_joint & t.articulated).nonzero().select(1, 0);
  out.axis_cls = t.axis_cls.index_select(0, out.articulated);
  out.axis_unit = F::normalize(t.axis_reg.index_select(0, out.articulated), F::NormalizeFuncOptions().p(2).dim(1));
  if (t.actuated) out.actuated = t.actuated->index_select(0, out.articulated).to(torch::kFloat32);
  if (device != torch::Device(torch::kCPU)) {
    const auto move = [&](torch::Tensor& x) { x = x.to(device); };
    for (torch::Tensor* x :
         {&out.tensors.node_points, &out.tensors.node_feats, &out.tensors.edges, &out.structure_target, &out.joints,
          &out.joint_types, &out.articulated, &out.axis_cls, &out.axis_unit}) {
      move(*x);
    }
    if (out.tensors.edge_feats) move(*out.tensors.edge_feats);
    if (out.tensors.axis_extra) move(*out.tensors.axis_extra);
    if (out.actuated) move(*out.actuated);
  }
  return out;
}

torch::Tensor graph_loss(const GnnOutputs& out, const GnnTrainGraph& g, const torch::Tensor& class_weights,
                         double gamma) {
  torch::Tensor loss = F::binary_cross_entropy_with_logits(out.struct_logit, g.structure_target);
  if (g.joints.numel() == 0) return loss;
  loss = loss + focal_ce(out.type_logits.index_select(0, g.joints), g.joint_types, class_weights, gamma);
  if (g.articulated.numel() == 0) return loss;
  loss = loss + F::cross_entropy(out.axis_logits.index_select(0, g.articulated), g.axis_cls);
  const torch::Tensor pred =
      F::normalize(out.axis_reg.index_select(0, g.articulated), F::NormalizeFuncOptions().p(2).dim(1));
  loss = loss + (1.0 - (pred * g.axis_unit).sum(1).abs()).mean();
  if (g.actuated) {
    loss = loss + F::binary_cross_entropy_with_logits(out.actuated.index_select(0, g.articulated), *g.actuated);
  }
  return loss;
}

AssemblyGNN train_gnn(const vt_gnn_train_input& in) {
  check_visiting_order(in.order, in.epochs, in.n_graphs, "graph network training");
  if (in.graphs == nullptr || in.class_weights == nullptr) bad_training("missing input arrays");
  if (!std::isfinite(in.gamma)) bad_training("gamma must be finite");
  const torch::Device device = training_device(in.device, "graph network training");
  const GnnConfig config{in.n_feats, in.width, in.n_edge_feats, in.n_axis_extra};
  std::vector<GnnTrainGraph> graphs;
  graphs.reserve(static_cast<std::size_t>(in.n_graphs));
  for (std::int64_t i = 0; i < in.n_graphs; ++i) {
    try {
      graphs.push_back(train_graph(in.graphs[i], config, device));
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("training graph " + std::to_string(i) + ": " + e.what());
    }
  }
  const torch::Tensor cw = torch::from_blob(const_cast<float*>(in.class_weights), {kTypeClasses}, torch::kFloat32)
                               .to(device, /*non_blocking=*/false, /*copy=*/true);

  // The seed drives the initial weights, dropout and the rotations alike.
  torch::manual_seed(in.seed);
  AssemblyGNN model(config);
  model->to(device);
  torch::optim::Adam opt(model->parameters(), torch::optim::AdamOptions(1e-3).weight_decay(1e-4));
  std::vector<torch::Tensor> params = model->parameters();
  for (std::int64_t ep = 0; ep < in.epochs; ++ep) {
    model->train();
    for (std::int64_t i = 0; i < in.n_graphs; ++i) {
      const GnnTrainGraph& g = graphs[static_cast<std::size_t>(in.order[ep * in.n_graphs + i])];
      const auto lock = compute_lock();
      // One rotation per step, shared by all the graph's clouds; the targets
      // live in each child's principal frame and do not turn with it.
      const torch::Tensor r = rand_rotations(1, device).select(0, 0);
      const torch::Tensor pts = torch::matmul(g.tensors.node_points, r.t());
      const GnnOutputs out =
          model->forward(pts, g.tensors.node_feats, g.tensors.edges, g.tensors.edge_feats, g.tensors.axis_extra);
      const torch::Tensor loss = graph_loss(out, g, cw, in.gamma);
      // Gradients are dropped, not zeroed: a head that takes no part in this
      // graph's loss is then left alone by the step (no momentum, no decay).
      for (torch::Tensor& p : params) p.mutable_grad().reset();
      loss.backward();
      opt.step();
    }
  }
  model->eval();
  return model;
}

}  // namespace vantorel::torch_plugin
