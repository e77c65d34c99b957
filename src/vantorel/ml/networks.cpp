#include "vantorel/ml/networks.h"

#include "vantorel/ml/dense_rows.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kTypeClasses = 4;
constexpr std::int64_t kGraphLayers = 2;

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t k = 0; k < shape.size(); ++k) out += (k ? ", " : "") + std::to_string(shape[k]);
  return out + "]";
}

// times * a + b, the input width of a layer reading `times` node states of
// width `a` and `b` extra columns; sizes come from files, so a sum that
// would wrap is an error.
std::int64_t layer_input(const std::string& origin, std::int64_t a, std::int64_t times, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, times, &out) || __builtin_add_overflow(out, b, &out)) {
    throw CheckpointFileError(origin + ": graph network sizes too large (width " + std::to_string(a) +
                              ", extra inputs " + std::to_string(b) + ")");
  }
  return out;
}

// The checkpoint's parameters, handed out layer by layer with their shapes
// checked against the network's.
class Parameters {
 public:
  explicit Parameters(const CheckpointFile& ckpt) : origin_(ckpt.origin()), state_(ckpt.get_tensors("state_dict")) {}

  // Fills `layer` from "<prefix>.weight" (out x in) and "<prefix>.bias"
  // (out). An optional layer may be missing whole (false comes back); any
  // other missing or misshapen parameter is an error.
  bool take(DenseLayer& layer, const std::string& prefix, std::int64_t out, std::int64_t in, bool optional = false) {
    const StoredTensor* w = find(prefix + ".weight");
    const StoredTensor* b = find(prefix + ".bias");
    if (optional && w == nullptr && b == nullptr) return false;
    check(prefix + ".weight", w, {out, in});
    check(prefix + ".bias", b, {out});
    layer.weight = Eigen::Map<const RowMatrixF>(w->values.data(), out, in);
    layer.bias = Eigen::Map<const Eigen::VectorXf>(b->values.data(), out);
    layer.weight_d = layer.weight.cast<double>();
    layer.bias_d = layer.bias.cast<double>();
    return true;
  }

  // A stored entry no layer took is an error: it would mean the file was
  // written for another network.
  void reject_unknown() const {
    for (const auto& [name, tensor] : state_) {
      if (taken_.count(name) == 0) {
        throw CheckpointFileError(origin_ + ": checkpoint parameter '" + name + "' belongs to no layer of the network");
      }
    }
  }

 private:
  const StoredTensor* find(const std::string& name) {
    const StoredTensor* found = nullptr;
    for (const auto& [key, tensor] : state_) {
      if (key == name) found = &tensor;  // the last of a repeated name, as a dictionary keeps it
    }
    if (found != nullptr) taken_.insert(name);
    return found;
  }
  void check(const std::string& name, const StoredTensor* t, const std::vector<std::int64_t>& shape) const {
    if (t == nullptr) throw CheckpointFileError(origin_ + ": checkpoint lacks the network parameter '" + name + "'");
    if (t->shape != shape) {
      throw CheckpointFileError(origin_ + ": checkpoint parameter '" + name + "' has shape " + shape_text(t->shape) +
                                ", the network needs " + shape_text(shape));
    }
  }

  std::string origin_;
  StoredTensors state_;
  std::set<std::string> taken_;
};

// Rows of points through one encoder layer, relu(x W^T + b), in single
// precision: this is the bulk of every pass (a row per point).
RowMatrixF apply_points(const DenseLayer& layer, const RowMatrixF& x) {
  RowMatrixF y(x.rows(), layer.outputs());
  detail::dense_relu_rows()(x.data(), x.rows(), x.cols(), layer.weight.data(), layer.bias.data(), layer.outputs(),
                            y.data());
  return y;
}

// Rows of node or edge states through one layer, relu(x W^T + b) or, without
// `relu`, x W^T + b, summed in double precision and rounded once: the tensor
// library's own single-precision sums carry a rounding error of their own,
// and a sum that is exact up to its final rounding stays nearest to them.
RowMatrixF apply(const DenseLayer& layer, const Eigen::Ref<const RowMatrixF>& x, bool relu = true) {
  using RowMatrixD = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  RowMatrixD y(x.rows(), layer.outputs());
  y.noalias() = x.cast<double>() * layer.weight_d.transpose();
  y.rowwise() += layer.bias_d.transpose();
  if (relu) y = y.cwiseMax(0.0);
  return y.cast<float>();
}

// A shared per-point encoder max-pooled over each of `n` clouds of `p`
// rows of `cols` values: n x width.
RowMatrixF pooled_clouds(const DenseLayer* layers, int n_layers, const float* points, std::int64_t n, std::int64_t p,
                         std::int64_t cols) {
  RowMatrixF out(n, layers[n_layers - 1].outputs());
  for (std::int64_t i = 0; i < n; ++i) {
    RowMatrixF h = Eigen::Map<const RowMatrixF>(points + i * p * cols, p, cols);
    for (int k = 0; k < n_layers; ++k) h = apply_points(layers[k], h);
    out.row(i) = h.colwise().maxCoeff();
  }
  return out;
}

RowMatrixF join(const Eigen::Ref<const RowMatrixF>& a, const Eigen::Ref<const RowMatrixF>& b) {
  RowMatrixF out(a.rows(), a.cols() + b.cols());
  out << a, b;
  return out;
}

[[noreturn]] void bad_input(const std::string& what) { throw std::runtime_error("graph network input: " + what); }

// The checks every graph pass makes before any layer runs.
void check_graph(const GraphInputs& g, std::int64_t n_feats, std::int64_t n_edge_feats) {
  if (g.n_nodes < 0 || g.n_edges < 0) bad_input("negative node or edge count");
  if (g.n_points < 1) bad_input("every node needs at least one point, got " + std::to_string(g.n_points));
  const auto size = [](std::int64_t a, std::int64_t b, std::int64_t c = 1) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out) || __builtin_mul_overflow(out, c, &out)) bad_input("sizes too large");
    return static_cast<std::size_t>(out);
  };
  if (g.node_points.size() != size(g.n_nodes, g.n_points, 3)) bad_input("node points do not fit the node count");
  if (g.n_feats != n_feats || g.node_feats.size() != size(g.n_nodes, n_feats)) {
    bad_input("node features have " + std::to_string(g.n_feats) + " columns, the network takes " +
              std::to_string(n_feats));
  }
  if (g.edges.size() != size(g.n_edges, 2)) bad_input("edges do not fit the edge count");
  for (std::int64_t e = 0; e < g.n_edges; ++e) {
    const std::int64_t a = g.edges[2 * e], b = g.edges[2 * e + 1];
    if (a < 0 || a >= g.n_nodes || b < 0 || b >= g.n_nodes) {
      bad_input("edge " + std::to_string(e) + " joins nodes " + std::to_string(a) + " and " + std::to_string(b) +
                ", but the graph's nodes are 0.." + std::to_string(g.n_nodes - 1));
    }
  }
  if (n_edge_feats > 0 && g.n_edges > 0 &&
      (!g.edge_feats || g.n_edge_feats != n_edge_feats || g.edge_feats->size() != size(g.n_edges, n_edge_feats))) {
    bad_input("the network takes " + std::to_string(n_edge_feats) + " edge features, the graph gives " +
              (g.edge_feats ? std::to_string(g.n_edge_feats) : std::string("none")));
  }
}

// Node states after the point encoder, the node layer and the rounds of mean
// messages: every edge sends its first end's state to its second and back,
// summed in edge order (all first-to-second messages, then the reverse) and
// divided by the count received (at least one).
RowMatrixF node_states(const DenseLayer* enc, int n_enc, const DenseLayer& node0, const DenseLayer* mp,
                       const GraphInputs& g) {
  const RowMatrixF pooled = pooled_clouds(enc, n_enc, g.node_points.data(), g.n_nodes, g.n_points, 3);
  const Eigen::Map<const RowMatrixF> feats(g.node_feats.data(), g.n_nodes, g.n_feats);
  RowMatrixF h = apply(node0, join(pooled, feats));
  Eigen::VectorXf degree = Eigen::VectorXf::Zero(g.n_nodes);
  for (std::int64_t e = 0; e < g.n_edges; ++e) degree[g.edges[2 * e + 1]] += 1.0F;
  for (std::int64_t e = 0; e < g.n_edges; ++e) degree[g.edges[2 * e]] += 1.0F;
  degree = degree.cwiseMax(1.0F);
  for (std::int64_t layer = 0; layer < kGraphLayers; ++layer) {
    RowMatrixF mean = RowMatrixF::Zero(h.rows(), h.cols());
    for (std::int64_t e = 0; e < g.n_edges; ++e) mean.row(g.edges[2 * e + 1]) += h.row(g.edges[2 * e]);
    for (std::int64_t e = 0; e < g.n_edges; ++e) mean.row(g.edges[2 * e]) += h.row(g.edges[2 * e + 1]);
    for (std::int64_t n = 0; n < g.n_nodes; ++n) mean.row(n) /= degree[n];
    h = apply(mp[layer], join(h, mean));
  }
  return h;
}

void copy_rows(const RowMatrixF& m, std::vector<float>& out) {
  out.assign(m.data(), m.data() + m.size());
}

}  // namespace

PointNetModel PointNetModel::load(const fs::path& path) {
  const CheckpointFile ckpt = CheckpointFile::load(path);
  const std::string& origin = ckpt.origin();
  PointNetModel net;
  net.n_feats = ckpt.get_int("n_feats");
  net.width = ckpt.find_int("width").value_or(256);
  if (net.width < 4) throw CheckpointFileError(origin + ": network width must be at least 4, got " + std::to_string(net.width));
  if (net.n_feats < 0) throw CheckpointFileError(origin + ": feature count must not be negative");
  const std::int64_t w = net.width, h1 = w / 4, h2 = w / 2;
  Parameters params(ckpt);
  params.take(net.enc_[0], "enc.0", h1, 4);
  params.take(net.enc_[1], "enc.2", h2, h1);
  params.take(net.enc_[2], "enc.4", w, h2);
  params.take(net.trunk_[0], "trunk.0", w, layer_input(origin, w, 1, net.n_feats));
  params.take(net.trunk_[1], "trunk.3", h2, w);
  params.take(net.type_head_, "type_head", kTypeClasses, h2);
  params.take(net.axis_head_, "axis_head", 3, h2);
  params.take(net.axis_reg_head_, "axis_reg_head", 3, h2);
  net.has_axis_reg = ckpt.find_bool("has_axis_reg").value_or(false);
  // Inference reads n_feats values of each; a shorter array would be read
  // past its end.
  const auto statistics = [&](const char* key) -> std::optional<std::vector<float>> {
    if (!ckpt.contains(key)) return std::nullopt;
    std::vector<float> values = ckpt.get_floats(key);
    if (static_cast<std::int64_t>(values.size()) != net.n_feats) {
      throw CheckpointFileError(origin + ": '" + key + "' holds " + std::to_string(values.size()) +
                                " values, the network takes " + std::to_string(net.n_feats) + " features");
    }
    return values;
  };
  net.feat_mu = statistics("feat_mu");
  net.feat_sd = statistics("feat_sd");
  return net;
}

void PointNetModel::forward(const float* points, std::int64_t n_points, const float* feats, float type_logits[4],
                            float axis_logits[3], float axis_reg[3]) const {
  if (n_points < 1) throw std::runtime_error("point-cloud network input: an empty cloud");
  const RowMatrixF pooled = pooled_clouds(enc_, 3, points, 1, n_points, 4);
  const RowMatrixF z =
      apply(trunk_[1], apply(trunk_[0], join(pooled, Eigen::Map<const RowMatrixF>(feats, 1, n_feats))));
  const auto put = [&](const DenseLayer& head, float* out) {
    const RowMatrixF y = apply(head, z, false);
    std::copy(y.data(), y.data() + y.size(), out);
  };
  put(type_head_, type_logits);
  put(axis_head_, axis_logits);
  put(axis_reg_head_, axis_reg);
}

GraphModel GraphModel::load(const fs::path& path) {
  const CheckpointFile ckpt = CheckpointFile::load(path);
  const std::string& origin = ckpt.origin();
  GraphModel net;
  net.n_feats = ckpt.get_int("n_feats");
  net.width = ckpt.find_int("width").value_or(128);
  net.n_edge_feats = ckpt.find_int("n_edge_feats").value_or(0);
  net.n_axis_extra = ckpt.find_int("n_axis_extra").value_or(0);
  net.has_actuated_head = ckpt.find_bool("has_actuated_head").value_or(false);
  net.has_axis_reg = ckpt.find_bool("has_axis_reg").value_or(false);
  const std::int64_t w = net.width;
  if (w < 1) throw CheckpointFileError(origin + ": graph network width must be at least 1, got " + std::to_string(w));
  if (net.n_feats < 0 || net.n_edge_feats < 0 || net.n_axis_extra < 0) {
    throw CheckpointFileError(origin + ": graph network sizes must not be negative");
  }
  const std::int64_t axis_in = layer_input(origin, w, 1, net.n_axis_extra);
  Parameters params(ckpt);
  params.take(net.enc_[0], "enc.0", 64, 3);
  params.take(net.enc_[1], "enc.2", 128, 64);
  params.take(net.enc_[2], "enc.4", w, 128);
  params.take(net.node0_, "node0.0", w, layer_input(origin, w, 1, net.n_feats));
  params.take(net.mp_[0], "mp.0.0", w, layer_input(origin, w, 2, 0));
  params.take(net.mp_[1], "mp.1.0", w, layer_input(origin, w, 2, 0));
  params.take(net.edge_, "edge.0", w, layer_input(origin, w, 2, net.n_edge_feats));
  params.take(net.struct_head_, "struct_head", 1, w);
  params.take(net.type_head_, "type_head", kTypeClasses, w);
  params.take(net.axis_head_, "axis_head", 3, axis_in);
  // A head may be missing whole, and then only while nothing claims to use it.
  const auto optional_head = [&](DenseLayer& layer, const char* name, std::int64_t out, std::int64_t in, bool used,
                                 const char* flag) {
    const bool stored = params.take(layer, name, out, in, true);
    if (!stored && used) {
      throw CheckpointFileError(origin + ": \"" + flag + "\" is true but the parameters of " + name + " are missing");
    }
    return stored;
  };
  net.axis_reg_stored_ = optional_head(net.axis_reg_head_, "axis_reg_head", 3, axis_in, net.has_axis_reg, "has_axis_reg");
  net.actuated_stored_ =
      optional_head(net.actuated_head_, "actuated_head", 1, w, net.has_actuated_head, "has_actuated_head");
  params.reject_unknown();
  return net;
}

GraphOutputs GraphModel::forward(const GraphInputs& g) const {
  check_graph(g, n_feats, n_edge_feats);
  const std::int64_t e_count = g.n_edges;
  if (n_axis_extra > 0 && g.axis_extra &&
      (g.n_axis_extra != n_axis_extra || g.axis_extra->size() != static_cast<std::size_t>(e_count * n_axis_extra))) {
    bad_input("the candidate-axis input has " + std::to_string(g.n_axis_extra) + " columns, the network takes " +
              std::to_string(n_axis_extra));
  }
  GraphOutputs out;
  if (e_count == 0) return out;
  const RowMatrixF h = node_states(enc_, 3, node0_, mp_, g);

  // The edge input is ordered (first endpoint, then second, then features).
  const std::int64_t extra = n_edge_feats > 0 ? n_edge_feats : 0;
  RowMatrixF edge_in(e_count, 2 * width + extra);
  for (std::int64_t e = 0; e < e_count; ++e) {
    edge_in.row(e) << h.row(g.edges[2 * e]), h.row(g.edges[2 * e + 1]);
  }
  if (extra > 0) {
    edge_in.rightCols(extra) = Eigen::Map<const RowMatrixF>(g.edge_feats->data(), e_count, extra);
  }
  const RowMatrixF e = apply(edge_, edge_in);
  RowMatrixF axis_in = e;
  if (n_axis_extra > 0) {
    const RowMatrixF given = g.axis_extra ? RowMatrixF(Eigen::Map<const RowMatrixF>(g.axis_extra->data(), e_count, n_axis_extra))
                                          : RowMatrixF::Zero(e_count, n_axis_extra);
    axis_in = join(e, given);
  }
  copy_rows(apply(struct_head_, e, false), out.struct_logit);
  copy_rows(apply(type_head_, e, false), out.type_logits);
  copy_rows(apply(axis_head_, axis_in, false), out.axis_logits);
  if (axis_reg_stored_) {
    copy_rows(apply(axis_reg_head_, axis_in, false), out.axis_reg);
  } else {
    out.axis_reg.assign(static_cast<std::size_t>(3 * e_count), 0.0F);
  }
  if (actuated_stored_) {
    copy_rows(apply(actuated_head_, e, false), out.actuated);
  } else {
    out.actuated.assign(static_cast<std::size_t>(e_count), 0.0F);
  }
  return out;
}

SegmentModel SegmentModel::load(const fs::path& path) {
  const CheckpointFile ckpt = CheckpointFile::load(path);
  const std::string& origin = ckpt.origin();
  SegmentModel net;
  net.n_feats = ckpt.get_int("n_feats");
  net.width = ckpt.find_int("width").value_or(96);
  net.n_edge_feats = ckpt.find_int("n_edge_feats").value_or(0);
  const std::int64_t w = net.width;
  if (w < 1) {
    throw CheckpointFileError(origin + ": segmentation network width must be at least 1, got " + std::to_string(w));
  }
  if (net.n_feats < 0 || net.n_edge_feats < 0) {
    throw CheckpointFileError(origin + ": segmentation network sizes must not be negative");
  }
  Parameters params(ckpt);
  params.take(net.enc_[0], "enc.0", 64, 3);
  params.take(net.enc_[1], "enc.2", w, 64);
  params.take(net.node0_, "node0.0", w, layer_input(origin, w, 1, net.n_feats));
  params.take(net.mp_[0], "mp.0.0", w, layer_input(origin, w, 2, 0));
  params.take(net.mp_[1], "mp.1.0", w, layer_input(origin, w, 2, 0));
  params.take(net.edge_, "edge.0", w, layer_input(origin, w, 2, net.n_edge_feats));
  params.take(net.same_head_, "same_head", 1, w);
  params.reject_unknown();
  return net;
}

std::vector<float> SegmentModel::forward(const GraphInputs& g) const {
  check_graph(g, n_feats, n_edge_feats);
  const std::int64_t e_count = g.n_edges;
  if (e_count == 0) return {};
  const RowMatrixF h = node_states(enc_, 2, node0_, mp_, g);
  // Symmetric in the two ends: a pair scores alike in either orientation.
  const std::int64_t extra = n_edge_feats;
  RowMatrixF edge_in(e_count, 2 * width + extra);
  for (std::int64_t e = 0; e < e_count; ++e) {
    const auto a = h.row(g.edges[2 * e]), b = h.row(g.edges[2 * e + 1]);
    edge_in.row(e) << a + b, (a - b).cwiseAbs();
  }
  if (extra > 0) edge_in.rightCols(extra) = Eigen::Map<const RowMatrixF>(g.edge_feats->data(), e_count, extra);
  std::vector<float> out;
  copy_rows(apply(same_head_, apply(edge_, edge_in), false), out);
  return out;
}

}  // namespace vantorel::ml
