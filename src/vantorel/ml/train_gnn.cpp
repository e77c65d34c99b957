#include "vantorel/ml/train_gnn.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <Eigen/Core>

#include "vantorel/ml/joint_classes.h"
#include "vantorel/ml/pointnet_frame.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/ml/train_frame.h"
#include "vantorel/ml/train_gnn_report.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

[[noreturn]] void refuse(const npz::ArrayRecord& record, const std::string& why) {
  throw std::runtime_error("the graph of " + record_label(record) + " " + why);
}

}  // namespace

vt_gnn_graph GnnGraph::view() const {
  vt_gnn_graph g = inputs.view();
  g.is_joint = is_joint.data();
  g.edge_type = edge_type.data();
  g.axis_cls = axis_cls.data();
  g.axis_reg = axis_reg.data();
  g.articulated = articulated.data();
  g.actuated = actuated ? actuated->data() : nullptr;
  return g;
}

GnnSizes graph_sizes(const npz::ArrayRecord& first) {
  GnnSizes sizes;
  read_feature_widths(first, sizes.n_feats, sizes.n_edge_feats);
  if (const npz::NpyArray* axes = first.find("node_cand_axis")) {
    expect_shape(first, "node_cand_axis", *axes, {-1, -1});
    sizes.n_axis_extra = axes->shape[1];
  }
  return sizes;
}

GnnGraph prepare_graph(const npz::ArrayRecord& record, const GnnSizes& sizes) {
  GnnGraph g;
  g.robot = record_robot(record);
  g.inputs = prep(record);
  GraphInputs& in = g.inputs;
  const std::int64_t e = in.n_edges;
  if (e == 0) refuse(record, "has no candidate edges");
  match_run_widths(record, in, sizes.n_feats, sizes.n_edge_feats);

  const npz::NpyArray& is_joint = record_array(record, "is_joint");
  const npz::NpyArray& edge_type = record_array(record, "edge_type");
  const npz::NpyArray& edge_axis = record_array(record, "edge_axis");
  const npz::NpyArray& articulated = record_array(record, "edge_articulated");
  expect_shape(record, "is_joint", is_joint, {e});
  expect_shape(record, "edge_type", edge_type, {e});
  expect_shape(record, "edge_axis", edge_axis, {e, 3});
  expect_shape(record, "edge_articulated", articulated, {e});
  g.is_joint = flag_values(is_joint);
  g.edge_type = int_values(edge_type);
  g.edge_axis = float_values(edge_axis);
  g.articulated = flag_values(articulated);
  if (const npz::NpyArray* actuated = record.find("edge_actuated")) {
    expect_shape(record, "edge_actuated", *actuated, {e});
    g.actuated = flag_values(*actuated);
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(e); ++k) {
    if (g.is_joint[k] != 0 && (g.edge_type[k] < 0 || g.edge_type[k] >= static_cast<std::int64_t>(TYPE_CLASSES.size()))) {
      refuse(record, "has joint edge " + std::to_string(k) + " of type " + std::to_string(g.edge_type[k]) +
                         ", not a type class 0..3");
    }
  }

  const auto n_edges = static_cast<std::size_t>(e);
  g.child_frames = edge_child_frames(in);
  g.axis_cls.resize(n_edges);
  g.axis_reg.resize(3 * n_edges);
  for (std::size_t k = 0; k < n_edges; ++k) {
    const Eigen::Matrix3d v = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(g.child_frames.data() + 9 * k);
    const Eigen::Vector3d axis = Eigen::Map<const Eigen::Vector3f>(g.edge_axis.data() + 3 * k).cast<double>();
    g.axis_cls[k] = axis_class(v, axis);
    Eigen::Map<Eigen::Vector3f>(g.axis_reg.data() + 3 * k) = axis_coeffs(v, axis).cast<float>();
  }

  if (sizes.n_axis_extra != 0) {
    const npz::NpyArray& cand = record_array(record, "node_cand_axis");
    expect_shape(record, "node_cand_axis", cand, {in.n_nodes, sizes.n_axis_extra});
    if (sizes.n_axis_extra != 3) refuse(record, "has candidate axes of " + std::to_string(sizes.n_axis_extra) + " values, not 3");
    const std::vector<double> node_axes = npz::as_doubles(cand);
    std::vector<double> child_axes(3 * n_edges);
    for (std::size_t k = 0; k < n_edges; ++k) {
      const auto child = static_cast<std::size_t>(in.edges[2 * k + 1]);
      std::copy_n(node_axes.begin() + static_cast<std::ptrdiff_t>(3 * child), 3, child_axes.begin() + static_cast<std::ptrdiff_t>(3 * k));
    }
    in.n_axis_extra = 3;
    in.axis_extra = edge_cand_coeffs(g.child_frames, child_axes);
  }
  return g;
}

GraphSplit split_graphs(std::size_t n, util::Rng& rng) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  rng.shuffle(order);
  const std::size_t n_test = std::min(n, std::max<std::size_t>(1, n / 4));
  std::vector<bool> held(n, false);
  for (std::size_t i = 0; i < n_test; ++i) held[order[i]] = true;
  GraphSplit split;
  for (std::size_t i = 0; i < n; ++i) (held[i] ? split.test : split.train).push_back(i);
  return split;
}

std::array<double, 4> type_counts(const std::vector<const GnnGraph*>& graphs) {
  std::array<double, 4> counts{};
  for (const GnnGraph* g : graphs) {
    for (std::size_t k = 0; k < g->is_joint.size(); ++k) {
      if (g->is_joint[k] != 0) counts[static_cast<std::size_t>(g->edge_type[k])] += 1.0;
    }
  }
  return counts;
}

std::array<float, 4> class_weights(const std::array<double, 4>& counts) {
  double total = 0.0;
  for (const double c : counts) total += c;
  std::array<float, 4> w{};
  for (std::size_t c = 0; c < counts.size(); ++c) {
    w[c] = static_cast<float>(total / (static_cast<double>(counts.size()) * std::max(counts[c], 1.0)));
  }
  return w;
}

std::vector<std::int64_t> epoch_orders(std::size_t n, std::int64_t epochs, util::Rng& rng) {
  std::vector<std::int64_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::int64_t>(i);
  std::vector<std::int64_t> out;
  out.reserve(n * static_cast<std::size_t>(std::max<std::int64_t>(epochs, 0)));
  for (std::int64_t epoch = 0; epoch < epochs; ++epoch) {
    rng.shuffle(order);
    out.insert(out.end(), order.begin(), order.end());
  }
  return out;
}

Json train_gnn(const fs::path& graphs_path, const fs::path& out_dir, std::int64_t epochs, std::uint64_t seed,
               std::int64_t width, double gamma, const std::string& device) {
  // Arguments first: a run that cannot train refuses before anything is
  // loaded, read or written.
  const TrainingPlugin plugin = training_plugin(epochs, width, device, "graph network");
  const vt_torch_api* api = plugin.api;
  const std::string& resolved = plugin.device;

  const GraphFile<GnnGraph, GnnSizes> file = read_graph_file<GnnGraph, GnnSizes>(graphs_path, graph_sizes, prepare_graph);
  const GnnSizes& sizes = file.sizes;
  const std::vector<GnnGraph>& graphs = file.graphs;

  util::Rng rng(seed);
  const GraphSplit split = training_split(graphs.size(), rng, "at least two robots are needed");
  std::vector<const GnnGraph*> train_graphs;
  std::vector<vt_gnn_graph> train_views;
  for (const std::size_t i : split.train) {
    train_graphs.push_back(&graphs[i]);
    train_views.push_back(graphs[i].view());
  }
  const std::array<float, 4> weights = class_weights(type_counts(train_graphs));
  const std::vector<std::int64_t> order = epoch_orders(train_views.size(), epochs, rng);

  const vt_gnn_train_input input{.graphs = train_views.data(), .n_graphs = static_cast<std::int64_t>(train_views.size()),
                                 .order = order.data(), .epochs = epochs, .n_feats = sizes.n_feats, .width = width,
                                 .n_edge_feats = sizes.n_edge_feats, .n_axis_extra = sizes.n_axis_extra,
                                 .class_weights = weights.data(), .gamma = gamma, .seed = seed,
                                 .device = resolved.c_str()};
  vt_error err{};
  vt_gnn* raw = nullptr;
  check_plugin_call(api->gnn_train(&input, &raw, &err), err);
  const GnnPtr net(raw, GnnDeleter{api});

  GnnTallies tallies;
  for (const std::size_t i : split.test) tally_graph(graphs[i], run_graph(*api, net.get(), graphs[i].view()), tallies);
  const GnnRun run{resolved, epochs, width, gamma, sizes.n_edge_feats, sizes.n_axis_extra,
                   static_cast<std::int64_t>(split.train.size()), static_cast<std::int64_t>(split.test.size())};
  const Json metrics = gnn_metrics(run, tallies);

  save_trained(
      out_dir, kGnnCheckpoint,
      [&](const fs::path& checkpoint) {
        check_plugin_call(api->gnn_save(net.get(), checkpoint.c_str(), regression_head_ships(tallies) ? 1 : 0, &err),
                          err);
      },
      metrics, kGnnMetrics);
  return metrics;
}

std::optional<double> gnn_type_accuracy(const fs::path& checkpoint, const fs::path& graphs_path) {
  GnnTallies tallies;
  score_graph_file<GnnPtr>(&vt_torch_api::gnn_load, checkpoint, graphs_path, graph_sizes, prepare_graph,
                           [&](const vt_torch_api& api, const GnnGraph& graph, vt_gnn* net) {
                             tally_graph(graph, run_graph(api, net, graph.view()), tallies);
                           });
  if (tallies.t_total == 0) return std::nullopt;
  return static_cast<double>(tallies.t_correct) / static_cast<double>(tallies.t_total);
}

}  // namespace vantorel::ml
