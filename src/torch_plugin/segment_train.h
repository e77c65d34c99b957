#pragma once
// Training of the segmentation graph network: one graph per optimisation
// step, in the visiting order the caller drew, each step on one random
// rotation of the graph's clouds, with the class-weighted logistic loss of
// the same-part labels. The caller (libvantorel) prepares the split, the
// class weight and the orders; this side only optimises.

#include "torch_plugin/segment_gnn.h"
#include "vantorel/ml/torch_plugin_abi.h"

namespace vantorel::torch_plugin {

// Seeds the tensor library with input.seed, builds a fresh network, trains
// it with Adam (learning rate 1e-3, weight decay 1e-4) over input.order and
// returns it in evaluation mode on the training device. A graph without
// candidate edges takes no step (its mean loss would be NaN). Throws
// std::invalid_argument before any work when no optimisation step would be
// taken (no epochs, no graphs, or no graph with edges) or an input is
// malformed.
SegmentGNN train_segment_gnn(const vt_segment_train_input& input);

}  // namespace vantorel::torch_plugin
