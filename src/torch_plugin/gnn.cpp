/*
 * Builds the graph network, runs it, saves and restores it, and converts the C graph arrays into
 * its inputs. For inference, load_gnn rebuilds a network, graph_tensors checks a graph against
 * that network's config, and evaluate runs forward under the process-wide compute lock and returns
 * CPU tensors. The config ties these steps together, since it sets the layer widths, the expected
 * columns of the inputs and the sizes stored in the checkpoint. Unfit arguments raise
 * std::invalid_argument, which load_gnn turns into CheckpointError with the file's name.
 */
#include "torch_plugin/gnn.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "torch_plugin/compute_lock.h"
#include "torch_plugin/parameters.h"

namespace vantorel::torch_plugin {

namespace nn = torch::nn;

namespace {

std::string shape_text(const torch::Tensor& t) { return c10::str(t.sizes()); }

[[noreturn]] void bad_input(const std::string& what) { throw std::invalid_argument("graph network input: " + what); }

// The dimension count is tested first, because asking a 1-D tensor for size(1) would raise the
// library's own error instead of this message.
void require_shape(const torch::Tensor& t, const char* name, std::int64_t rows, std::int64_t cols) {
  if (t.dim() != 2 || t.size(0) != rows || t.size(1) != cols) {
    bad_input(std::string(name) + " has shape " + shape_text(t) + ", expected [" + std::to_string(rows) + ", " +
              std::to_string(cols) + "]");
  }
}

// times * a + b, the input width of a layer that reads `times` node states
// and `b` extra columns; sizes come from checkpoints and callers, so the
// sum must not wrap.
std::int64_t layer_input(std::int64_t a, std::int64_t times, std::int64_t b) {
  // Width 128 read twice plus 7 extra columns gives 128 * 2 + 7 = 263. The builtins return true on
  // overflow, and the addition is skipped if the product already wrapped.
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, times, &out) || __builtin_add_overflow(out, b, &out)) {
    throw std::invalid_argument("graph network sizes too large (width " + std::to_string(a) + ", extra inputs " +
                                std::to_string(b) + ")");
  }
  return out;
}

}  // namespace

// Sizes are checked before any layer is built, so a refused config allocates no weights. The
// member names passed to register_module become prefixes of the parameter names, which load_gnn
// looks up as text ("node0.0.weight", "axis_head.weight"); renaming one breaks reading of existing
// checkpoints.
AssemblyGNNImpl::AssemblyGNNImpl(const GnnConfig& config_) : config(config_) {
  const std::int64_t w = config.width;
  if (w < 1) throw std::invalid_argument("graph network width must be at least 1, got " + std::to_string(w));
  if (config.n_feats < 0 || config.n_edge_feats < 0 || config.n_axis_extra < 0) {
    throw std::invalid_argument("graph network sizes must not be negative (n_feats " + std::to_string(config.n_feats) +
                                ", n_edge_feats " + std::to_string(config.n_edge_feats) + ", n_axis_extra " +
                                std::to_string(config.n_axis_extra) + ")");
  }
  const std::int64_t node_in = layer_input(w, 1, config.n_feats), edge_in = layer_input(w, 2, config.n_edge_feats),
                     axis_in = layer_input(w, 1, config.n_axis_extra);
  // Registration order fixes the order of the saved parameters.
  enc = register_module("enc", nn::Sequential(nn::Linear(3, 64), nn::ReLU(), nn::Linear(64, 128), nn::ReLU(),
                                              nn::Linear(128, w), nn::ReLU()));
  node0 = register_module("node0", nn::Sequential(nn::Linear(node_in, w), nn::ReLU()));
  mp = register_module("mp", nn::ModuleList());
  // Each round reads a node's own state beside the mean of its neighbours' states, hence 2 * w
  // inputs. The product cannot wrap, because computing edge_in above already formed it with a
  // check.
  for (std::int64_t i = 0; i < kGnnLayers; ++i) mp->push_back(nn::Sequential(nn::Linear(2 * w, w), nn::ReLU()));
  // Dropout acts only in training mode, which is why load_gnn and evaluate switch the network to
  // evaluation mode.
  edge = register_module(
      "edge", nn::Sequential(nn::Linear(edge_in, w), nn::ReLU(), nn::Dropout(kGnnEdgeDropout)));
  struct_head = register_module("struct_head", nn::Linear(w, 1));
  type_head = register_module("type_head", nn::Linear(w, kTypeClasses));
  // Only the two axis heads get the candidate-axis columns; the other three read the edge state
  // alone.
  axis_head = register_module("axis_head", nn::Linear(axis_in, 3));
  axis_reg_head = register_module("axis_reg_head", nn::Linear(axis_in, 3));
  actuated_head = register_module("actuated_head", nn::Linear(w, 1));
}

// Runs on whatever device the edges are on: graph_tensors calls it on the host before the
// transfer, and forward calls it again for tensors that came another way.
void check_edges(const torch::Tensor& edges, std::int64_t n_nodes) {
  if (edges.dim() != 2 || edges.size(1) != 2 || edges.scalar_type() != torch::kInt64) {
    bad_input("edges must be an [E, 2] int64 array, got " + shape_text(edges) + " of " +
              std::string(c10::toString(edges.scalar_type())));
  }
  if (edges.numel() == 0) return;
  // One flag per edge, reduced to a single value, so a good graph costs one read back from the
  // device. With 3 nodes and edges (0, 1), (2, 5) the flags are false, true, and the message names
  // edge 1 joining 2 and 5, outside 0..2.
  const torch::Tensor bad = ((edges < 0) | (edges >= n_nodes)).any(1);
  if (!bad.any().item<bool>()) return;
  const std::int64_t row = bad.nonzero().select(1, 0)[0].item<std::int64_t>();
  const torch::Tensor pair = edges[row].to(torch::kCPU);
  bad_input("edge " + std::to_string(row) + " joins nodes " + std::to_string(pair[0].item<std::int64_t>()) + " and " +
            std::to_string(pair[1].item<std::int64_t>()) + ", but the graph's nodes are 0.." +
            std::to_string(n_nodes - 1));
}

GnnOutputs AssemblyGNNImpl::forward(const torch::Tensor& node_pts, const torch::Tensor& node_feats,
                                    const torch::Tensor& edges, const std::optional<torch::Tensor>& edge_feats,
                                    const std::optional<torch::Tensor>& axis_extra) {
  // At least one point per node is needed because a maximum over no points does not exist. N
  // itself may be 0.
  if (node_pts.dim() != 3 || node_pts.size(1) < 1 || node_pts.size(2) != 3) {
    bad_input("node points have shape " + shape_text(node_pts) + ", expected [N, P >= 1, 3]");
  }
  const std::int64_t n = node_pts.size(0);
  require_shape(node_feats, "node features", n, config.n_feats);
  check_edges(edges, n);
  const std::int64_t e_count = edges.size(0);
  const bool use_edge_feats = config.n_edge_feats > 0;
  if (use_edge_feats) {
    if (!edge_feats)
      bad_input("the network takes " + std::to_string(config.n_edge_feats) + " edge features, none given");
    require_shape(*edge_feats, "edge features", e_count, config.n_edge_feats);
  }
  if (config.n_axis_extra > 0 && axis_extra)
    require_shape(*axis_extra, "candidate-axis input", e_count, config.n_axis_extra);

  // A shared encoder over every point of every node, max-pooled per node.
  torch::Tensor h = std::get<0>(enc->forward(node_pts).max(1));
  // The encoder acts on the last dimension, taking [N, P, 3] to [N, P, width], and the maximum
  // over points leaves [N, width], so the order of a node's points has no effect. The node
  // features then widen this to the node_in columns that node0 was built for.
  h = node0->forward(torch::cat({h, node_feats}, 1));

  // Every edge sends one message each way, whatever its stored direction; a
  // node without messages gets a zero mean.
  const torch::Tensor first = edges.select(1, 0), second = edges.select(1, 1);
  // Edges (0, 1) and (0, 2) give src 0, 0, 1, 2 and dst 1, 2, 0, 0. An edge listed twice sends its
  // messages twice.
  const torch::Tensor src = torch::cat({first, second}), dst = torch::cat({second, first});
  // The number of messages arriving at each node, 2, 1, 1 in that example. Raising 0 to 1 keeps an
  // isolated node from dividing 0 by 0, which would give NaN.
  const torch::Tensor deg =
      torch::zeros({n, 1}, h.options()).index_add(0, dst, torch::ones({dst.size(0), 1}, h.options())).clamp_min(1.0);
  // The mean is complete before h is replaced, so all nodes in a round see the states of the
  // previous round. ModuleList stores plain modules, hence the cast back to Sequential.
  for (const auto& layer : *mp) {
    const torch::Tensor mean = torch::zeros_like(h).index_add(0, dst, h.index_select(0, src)) / deg;
    h = layer->as<nn::Sequential>()->forward(torch::cat({h, mean}, 1));
  }

  // The edge input is ordered (first endpoint, then second).
  std::vector<torch::Tensor> parts = {h.index_select(0, first), h.index_select(0, second)};
  // The columns must come in this order and number, 2 * width and then n_edge_feats, to match
  // edge_in and the weights trained on it.
  if (use_edge_feats) parts.push_back(*edge_feats);
  const torch::Tensor e = edge->forward(torch::cat(parts, 1));
  torch::Tensor axis_in = e;
  // The axis heads have a fixed input width, so absent candidate-axis values are filled with zeros
  // rather than left out.
  if (config.n_axis_extra > 0) {
    axis_in = torch::cat({e, axis_extra ? *axis_extra : torch::zeros({e_count, config.n_axis_extra}, e.options())}, 1);
  }
  // Naming the last dimension turns (E, 1) into (E) even for a single edge, where a bare squeeze
  // would also drop the edge dimension. The values must follow the field order of GnnOutputs, as
  // they are matched by position.
  return {struct_head->forward(e).squeeze(-1), type_head->forward(e), axis_head->forward(axis_in),
          axis_reg_head->forward(axis_in), actuated_head->forward(e).squeeze(-1)};
}

namespace {

// The stored sizes against the stored layers that carry them.
void check_stored_sizes(const GnnConfig& config, const NamedTensors& state) {
  if (config.width < 1) return;  // the network's own check names it
  // A Linear weight is stored as [outputs, inputs]: width 128 with 10 node features means 128 x
  // 138 here.
  expect_stored_shape(state, "node0.0.weight", config.width, layer_input(config.width, 1, config.n_feats),
                      "\"width\" and \"n_feats\"");
  expect_stored_shape(state, "edge.0.weight", config.width, layer_input(config.width, 2, config.n_edge_feats),
                      "\"width\" and \"n_edge_feats\"");
  expect_stored_shape(state, "axis_head.weight", 3, layer_input(config.width, 1, config.n_axis_extra),
                      "\"width\" and \"n_axis_extra\"");
}

}  // namespace

LoadedGnn load_gnn(const std::filesystem::path& path) {
  const Checkpoint ckpt = Checkpoint::load(path);
  const std::string origin = "checkpoint '" + path.filename().string() + "'";
  const NamedTensors state = ckpt.get_tensors("state_dict");
  GnnConfig config;
  // Only this size is required; the others fall back to defaults when their key is absent. A key
  // present with the wrong type still throws.
  config.n_feats = ckpt.get_int("n_feats");
  config.width = ckpt.find_int("width").value_or(kGnnDefaultWidth);
  config.n_edge_feats = ckpt.find_int("n_edge_feats").value_or(0);
  config.n_axis_extra = ckpt.find_int("n_axis_extra").value_or(0);
  LoadedGnn out;
  out.has_actuated_head = ckpt.find_bool("has_actuated_head").value_or(false);
  out.has_axis_reg = ckpt.find_bool("has_axis_reg").value_or(false);
  // The sizes are compared with the stored tensors before the constructor allocates anything from
  // them. An std::invalid_argument from either step leaves here as CheckpointError with the file's
  // name.
  try {
    check_stored_sizes(config, state);
    out.net = AssemblyGNN(config);
  } catch (const std::invalid_argument& e) {
    throw CheckpointError(origin + ": " + e.what());
  }
  // A head may be missing whole, and then only while nothing claims to use it.
  std::set<std::string> optional;
  // Counts how many of the head's two tensors are stored. With one of them, the names do not
  // become optional, so a half-stored head is left to the strict load; with none, the head may be
  // skipped unless its flag says it is used.
  const auto optional_head = [&](const std::string& head, bool used, const char* flag) {
    int present = 0;
    for (const auto& entry : state) present += entry.first == head + ".weight" || entry.first == head + ".bias";
    if (present != 0) return;
    if (used)
      throw CheckpointError(origin + ": \"" + flag + "\" is true but the parameters of " + head + " are missing");
    optional.insert(head + ".weight");
    optional.insert(head + ".bias");
  };
  optional_head("axis_reg_head", out.has_axis_reg, "has_axis_reg");
  optional_head("actuated_head", out.has_actuated_head, "has_actuated_head");
  try {
    load_parameters(*out.net, state, optional, true);
  } catch (const CheckpointError& e) {
    throw CheckpointError(origin + ": " + e.what());
  }
  // Modules start in training mode, where dropout would make outputs random.
  out.net->eval();
  return out;
}

// Writes out even the sizes that load_gnn could default, so a file written here does not depend on
// those defaults.
void save_gnn(const AssemblyGNN& net, const std::filesystem::path& path, bool has_axis_reg) {
  Checkpoint ckpt;
  ckpt.set_tensors("state_dict", named_parameters(net));
  ckpt.set_int("n_feats", net->config.n_feats);
  ckpt.set_int("width", net->config.width);
  ckpt.set_int("n_edge_feats", net->config.n_edge_feats);
  ckpt.set_int("n_axis_extra", net->config.n_axis_extra);
  // Constant because the constructor always registers this head, so its parameters are always
  // among those saved.
  ckpt.set_bool("has_actuated_head", true);
  ckpt.set_bool("has_axis_reg", has_axis_reg);
  ckpt.set_strings("type_classes", kTypeClassNames);
  ckpt.save(path);
}

torch::Tensor focal_ce(const torch::Tensor& logits, const torch::Tensor& target, const torch::Tensor& weight,
                       double gamma) {
  // The mean over zero rows would be NaN and would spread into the weights through the gradient.
  if (logits.dim() != 2 || logits.size(0) == 0) {
    throw std::invalid_argument("focal loss needs at least one example, got logits of shape " + shape_text(logits));
  }
  // Picks each row's log-probability of its target class. With two equal logits p is 0.5; for
  // weight 1 and gamma 1.5 the row contributes 0.5^1.5 * 0.693, about 0.245.
  const torch::Tensor logp_t = torch::log_softmax(logits, 1).gather(1, target.unsqueeze(1)).squeeze(1);
  // The floor matters when p rounds to 1 or just above: a negative base with a fractional exponent
  // is NaN, and for gamma below 1 the slope at 0 is infinite.
  const torch::Tensor factor = (1.0 - logp_t.exp()).clamp_min(1e-6).pow(gamma);
  return -(weight.index_select(0, target) * factor * logp_t).mean();
}

namespace {

// Wraps a caller's array without copying. The tensor does not own the memory, and the const_cast
// is there only because from_blob takes a mutable pointer.
template <typename T>
torch::Tensor view(const T* data, std::vector<std::int64_t> shape, torch::ScalarType type, const char* name) {
  // Sizes come from the caller unchecked; a count that wraps would make the
  // view cover memory other than the array's.
  std::int64_t count = 1;
  // The limit is on bytes as well as elements: for 4-byte floats, count may not exceed a quarter
  // of PTRDIFF_MAX.
  for (const std::int64_t s : shape) {
    if (__builtin_mul_overflow(count, s, &count) || count > PTRDIFF_MAX / static_cast<std::int64_t>(sizeof(T))) {
      bad_input(std::string(name) + " of shape " + c10::str(shape) + " is too large");
    }
  }
  // An empty array may come with a null pointer, so this precedes the null check.
  if (count == 0) return torch::empty(shape, torch::TensorOptions().dtype(type));
  if (data == nullptr) bad_input(std::string(name) + " is missing");
  return torch::from_blob(const_cast<T*>(data), shape, type);
}

// Any nonzero byte becomes true. The change of type makes a new tensor, so flags do not refer to
// the caller's memory.
torch::Tensor flags(const std::uint8_t* data, std::int64_t n, const char* name) {
  return view(data, {n}, torch::kUInt8, name).to(torch::kBool);
}

// Class indices are checked here, on the host, because an index outside
// the classes would otherwise surface as an assert deep inside a loss.
void check_classes(const std::int64_t* cls, const std::uint8_t* mask, const std::uint8_t* mask2, std::int64_t n,
                   std::int64_t n_classes, const char* name) {
  // Edges whose mask is off are skipped, so their class may hold any filler value such as -1. With
  // 3 classes, an unmasked edge 4 of class 3 is reported as outside 0..2.
  for (std::int64_t i = 0; i < n; ++i) {
    if (mask[i] == 0 || (mask2 != nullptr && mask2[i] == 0)) continue;
    if (cls[i] < 0 || cls[i] >= n_classes) {
      bad_input(std::string(name) + " of edge " + std::to_string(i) + " is " + std::to_string(cls[i]) +
                ", outside 0.." + std::to_string(n_classes - 1));
    }
  }
}

}  // namespace

GnnGraphTensors graph_tensors(const vt_gnn_graph& g, const GnnConfig& config, const torch::Device& device,
                              bool with_targets) {
  // The counts are checked first because view multiplies them into a size and does not itself
  // reject negative ones.
  if (g.n_nodes < 0 || g.n_edges < 0) bad_input("negative node or edge count");
  if (g.n_points < 1) bad_input("every node needs at least one point, got " + std::to_string(g.n_points));
  const std::int64_t n = g.n_nodes, e = g.n_edges;
  GnnGraphTensors t;
  t.node_points = view(g.node_points, {n, g.n_points, 3}, torch::kFloat32, "node points").to(device);
  t.node_feats = view(g.node_feats, {n, config.n_feats}, torch::kFloat32, "node features").to(device);
  t.edges = view(g.edges, {e, 2}, torch::kInt64, "edges");
  // Checked while the edges are still on the host, so a bad index is reported before the transfer.
  check_edges(t.edges, n);
  t.edges = t.edges.to(device);
  if (config.n_edge_feats > 0) {
    // Gives a clearer message than view's "is missing"; a graph without edges may leave the
    // pointer null.
    if (g.edge_feats == nullptr && e > 0) {
      bad_input("the network takes " + std::to_string(config.n_edge_feats) + " edge features, the graph has none");
    }
    t.edge_feats = view(g.edge_feats, {e, config.n_edge_feats}, torch::kFloat32, "edge features").to(device);
  }
  // A null pointer leaves axis_extra unset, and forward then uses zeros.
  if (config.n_axis_extra > 0 && g.axis_extra != nullptr) {
    t.axis_extra = view(g.axis_extra, {e, config.n_axis_extra}, torch::kFloat32, "candidate-axis input").to(device);
  }
  if (!with_targets) return t;
  t.is_joint = flags(g.is_joint, e, "is_joint").to(device);
  t.articulated = flags(g.articulated, e, "articulated").to(device);
  t.edge_type = view(g.edge_type, {e}, torch::kInt64, "edge types");
  t.axis_cls = view(g.axis_cls, {e}, torch::kInt64, "axis classes");
  t.axis_reg = view(g.axis_reg, {e, 3}, torch::kFloat32, "axis targets").to(device);
  // With e > 0 the conversions above have already refused null arrays, so the raw pointers can be
  // read here. Axis classes count only where an edge is both a joint and articulated.
  if (e > 0) {
    check_classes(g.edge_type, g.is_joint, nullptr, e, kTypeClasses, "joint type");
    check_classes(g.axis_cls, g.is_joint, g.articulated, e, 3, "axis class");
  }
  t.edge_type = t.edge_type.to(device);
  t.axis_cls = t.axis_cls.to(device);
  if (g.actuated != nullptr) t.actuated = flags(g.actuated, e, "actuated").to(device);
  return t;
}

GnnOutputs evaluate(AssemblyGNN& net, const GnnGraphTensors& graph) {
  torch::NoGradGuard no_grad;
  // Held until the results are on the host, because the return value is built before the lock is
  // released. The mode switch below is covered too.
  const auto lock = compute_lock();
  // The network stays in evaluation mode afterwards; a caller that goes on training must call
  // train() again.
  if (net->is_training()) net->eval();
  const GnnOutputs out =
      net->forward(graph.node_points, graph.node_feats, graph.edges, graph.edge_feats, graph.axis_extra);
  // Contiguous storage lets a caller read the values as one flat row-major array.
  const auto host = [](const torch::Tensor& x) { return x.to(torch::kCPU).contiguous(); };
  return {host(out.struct_logit), host(out.type_logits), host(out.axis_logits), host(out.axis_reg), host(out.actuated)};
}

}  // namespace vantorel::torch_plugin
