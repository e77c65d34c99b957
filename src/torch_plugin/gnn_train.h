#pragma once
// Training of the assembly graph network: one graph per optimisation step,
// in the visiting order the caller drew, each step on one random rotation
// of the graph's clouds. The caller (libvantorel) prepares the targets, the
// split, the class weights and the orders; this side only optimises.

#include <optional>
#include <vector>

#include <torch/torch.h>

#include "torch_plugin/gnn.h"
#include "vantorel/ml/torch_plugin_abi.h"

namespace vantorel::torch_plugin {

// One training graph with its loss targets gathered once, on the training
// device: the joint edges with their types, the articulated joint edges with
// their axis targets (unit length) and, when the record has them, actuation.
struct GnnTrainGraph {
  GnnGraphTensors tensors;
  torch::Tensor structure_target;  // (E) float, 1.0 on joint edges
  torch::Tensor joints;            // indices of the joint edges
  torch::Tensor joint_types;
  torch::Tensor articulated;  // indices of the articulated joint edges
  torch::Tensor axis_cls;
  torch::Tensor axis_unit;
  std::optional<torch::Tensor> actuated;  // (|articulated|) float
};

// Throws std::invalid_argument for a graph without candidate edges (its
// structure loss would be a mean over nothing) or with bad arrays.
GnnTrainGraph train_graph(const vt_gnn_graph& graph, const GnnConfig& config, const torch::Device& device);

// The summed loss of one graph: structure always; the focal type loss when
// it has joint edges; then, when some joint edge is articulated, the axis
// class, the sign-free axis direction (1 - |cos|) and, when the record has
// actuation, the actuation terms. `class_weights` (4) on the same device.
torch::Tensor graph_loss(const GnnOutputs& out, const GnnTrainGraph& graph, const torch::Tensor& class_weights,
                         double gamma);

// Seeds the tensor library with input.seed, builds a fresh network, trains
// it with Adam (learning rate 1e-3, weight decay 1e-4) over input.order and
// returns it in evaluation mode on the training device. Throws
// std::invalid_argument before any work when no optimisation step would be
// taken (no epochs or no graphs) or an input is malformed.
AssemblyGNN train_gnn(const vt_gnn_train_input& input);

}  // namespace vantorel::torch_plugin
