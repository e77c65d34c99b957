#include "vantorel/ml/train_segment.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#include "vantorel/ml/merge_components.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/train_frame.h"
#include "vantorel/ml/train_gnn.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;
namespace npz = util::npz;

std::size_t distinct(const std::vector<std::int64_t>& ids) { return std::set<std::int64_t>(ids.begin(), ids.end()).size(); }

double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace

vt_segment_graph SegmentGraph::view() const { return segment_view(inputs, same_part.data()); }

SegmentSizes segment_sizes(const npz::ArrayRecord& first) {
  SegmentSizes sizes;
  read_feature_widths(first, sizes.n_feats, sizes.n_edge_feats);
  return sizes;
}

SegmentGraph prepare_segment_graph(const npz::ArrayRecord& record, const SegmentSizes& sizes) {
  SegmentGraph g;
  g.robot = record_robot(record);
  g.inputs = prep(record);
  GraphInputs& in = g.inputs;
  match_run_widths(record, in, sizes.n_feats, sizes.n_edge_feats);
  const npz::NpyArray& same = record_array(record, "same_part");
  const npz::NpyArray& label = record_array(record, "frag_label");
  expect_shape(record, "same_part", same, {in.n_edges});
  expect_shape(record, "frag_label", label, {in.n_nodes});
  g.same_part = flag_values(same);
  g.frag_label = int_values(label);
  return g;
}

float same_part_weight(const std::vector<const SegmentGraph*>& graphs) {
  std::int64_t pos = 0, neg = 0;
  for (const SegmentGraph* g : graphs) {
    for (const std::uint8_t s : g->same_part) (s != 0 ? pos : neg) += 1;
  }
  return static_cast<float>(static_cast<double>(std::max<std::int64_t>(neg, 1)) /
                            static_cast<double>(std::max<std::int64_t>(pos, 1)));
}

double merge_ari(const std::vector<std::int64_t>& labels_true, const std::vector<std::int64_t>& labels_pred) {
  if (labels_true.size() != labels_pred.size()) {
    throw std::invalid_argument("adjusted Rand index of " + std::to_string(labels_true.size()) + " and " +
                                std::to_string(labels_pred.size()) + " labels");
  }
  // Pairs of items counted from the contingency table: joined by both, by
  // one only, by neither. Counts of ordered pairs, all in 64 bits.
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> cells;
  std::map<std::int64_t, std::int64_t> rows, cols;
  for (std::size_t i = 0; i < labels_true.size(); ++i) {
    cells[{labels_true[i], labels_pred[i]}] += 1;
    rows[labels_true[i]] += 1;
    cols[labels_pred[i]] += 1;
  }
  const auto n = static_cast<std::int64_t>(labels_true.size());
  std::int64_t sum_sq = 0, row_sq = 0, col_sq = 0;
  for (const auto& [key, c] : cells) sum_sq += c * c;
  for (const auto& [key, c] : rows) row_sq += c * c;
  for (const auto& [key, c] : cols) col_sq += c * c;
  const std::int64_t tp = sum_sq - n;
  const std::int64_t fp = col_sq - sum_sq;  // joined by the prediction only
  const std::int64_t fn = row_sq - sum_sq;  // joined by the truth only
  const std::int64_t tn = n * n - tp - fp - fn - n;
  if (fn == 0 && fp == 0) return 1.0;
  const auto d = [](std::int64_t v) { return static_cast<double>(v); };
  return 2.0 * (d(tp) * d(tn) - d(fn) * d(fp)) / (d(tp + fn) * d(fn + tn) + d(tp + fp) * d(fp + tn));
}

void tally_segment_graph(const SegmentGraph& graph, const std::vector<float>& logits, SegmentTallies& t) {
  const auto e = static_cast<std::size_t>(graph.inputs.n_edges);
  if (logits.size() != e) throw std::invalid_argument("segmentation graph of " + std::to_string(e) + " edges given " +
                                                      std::to_string(logits.size()) + " logits");
  std::vector<bool> predicted(e);
  std::vector<std::pair<std::int64_t, std::int64_t>> edges(e);
  for (std::size_t k = 0; k < e; ++k) {
    const bool p = logits[k] > 0.0F, truth = graph.same_part[k] != 0;
    predicted[k] = p;
    edges[k] = {graph.inputs.edges[2 * k], graph.inputs.edges[2 * k + 1]};
    t.correct += p == truth ? 1 : 0;
    t.tp += p && truth ? 1 : 0;
    t.fp += p && !truth ? 1 : 0;
    t.fn += !p && truth ? 1 : 0;
  }
  t.total += static_cast<std::int64_t>(e);
  const std::vector<std::int64_t> groups = merge_components(graph.inputs.n_nodes, edges, predicted);
  t.ari.push_back(merge_ari(graph.frag_label, groups));
  t.count_error.push_back(std::abs(static_cast<double>(distinct(groups)) - static_cast<double>(distinct(graph.frag_label))));
}

Json segment_metrics(const SegmentRun& run, const SegmentTallies& t) {
  const auto ratio = [](std::int64_t a, std::int64_t b) {
    return util::py_round(static_cast<double>(a) / static_cast<double>(std::max<std::int64_t>(b, 1)), 4);
  };
  Json m = Json::object();
  m["device"] = run.device;
  m["epochs"] = run.epochs;
  m["width"] = run.width;
  m["n_edge_feats"] = run.n_edge_feats;
  m["n_train_graphs"] = run.n_train;
  m["n_test_graphs"] = run.n_test;
  m["edge_accuracy"] = ratio(t.correct, t.total);
  m["same_precision"] = ratio(t.tp, t.tp + t.fp);
  m["same_recall"] = ratio(t.tp, t.tp + t.fn);
  m["merge_ari"] = t.ari.empty() ? Json(nullptr) : Json(util::py_round(mean(t.ari), 4));
  m["part_count_mae"] = t.count_error.empty() ? Json(nullptr) : Json(util::py_round(mean(t.count_error), 3));
  return m;
}

std::string segment_report(const Json& m) {
  const auto fixed3 = [&](const char* key) { return util::format_fixed(m.at(key).get<double>(), 3); };
  return "\n=== SEGMENT GNN (held-out robots) ===\n  edge acc " + fixed3("edge_accuracy") + "  same P/R " +
         fixed3("same_precision") + "/" + fixed3("same_recall") + "\n  merge ARI " + util::py_repr(m.at("merge_ari")) +
         "  part-count MAE " + util::py_repr(m.at("part_count_mae")) + "\n";
}

SegmentGnnPtr train_segment_network(const vt_torch_api& api, const std::vector<const SegmentGraph*>& graphs,
                                    const SegmentSizes& sizes, std::int64_t epochs, std::uint64_t seed,
                                    std::int64_t width, const std::string& device, util::Rng& rng) {
  std::vector<vt_segment_graph> views;
  views.reserve(graphs.size());
  for (const SegmentGraph* g : graphs) views.push_back(g->view());
  const float weight = same_part_weight(graphs);
  const std::vector<std::int64_t> order = epoch_orders(views.size(), epochs, rng);
  const vt_segment_train_input input{.graphs = views.data(), .n_graphs = static_cast<std::int64_t>(views.size()),
                                     .order = order.data(), .epochs = epochs, .n_feats = sizes.n_feats,
                                     .width = width, .n_edge_feats = sizes.n_edge_feats, .pos_weight = weight,
                                     .seed = seed, .device = device.c_str()};
  vt_error err{};
  vt_segment_gnn* raw = nullptr;
  check_plugin_call(api.segment_train(&input, &raw, &err), err);
  return SegmentGnnPtr(raw, SegmentGnnDeleter{&api});
}

Json train_segment(const fs::path& out_dir, const std::optional<fs::path>& graphs_path, std::int64_t epochs,
                   std::uint64_t seed, std::int64_t width, const std::string& device) {
  // Arguments first: a run that cannot train refuses before anything is
  // loaded, read or written.
  const TrainingPlugin plugin = training_plugin(epochs, width, device, "segmentation network");
  const vt_torch_api* api = plugin.api;
  const std::string& resolved = plugin.device;

  const fs::path path = graphs_path && !graphs_path->empty() ? *graphs_path : out_dir / "segments" / "graphs.npz";
  const GraphFile<SegmentGraph, SegmentSizes> file =
      read_graph_file<SegmentGraph, SegmentSizes>(path, segment_sizes, prepare_segment_graph);
  const SegmentSizes& sizes = file.sizes;
  const std::vector<SegmentGraph>& graphs = file.graphs;

  util::Rng rng(seed);
  const GraphSplit split = training_split(graphs.size(), rng, "at least two are needed");
  std::vector<const SegmentGraph*> train;
  for (const std::size_t i : split.train) train.push_back(&graphs[i]);
  const SegmentGnnPtr net = train_segment_network(*api, train, sizes, epochs, seed, width, resolved, rng);

  SegmentTallies tallies;
  for (const std::size_t i : split.test) {
    tally_segment_graph(graphs[i], run_segment(*api, net.get(), graphs[i].view()), tallies);
  }
  const SegmentRun run{resolved, epochs, width, sizes.n_edge_feats, static_cast<std::int64_t>(split.train.size()),
                       static_cast<std::int64_t>(split.test.size())};
  const Json metrics = segment_metrics(run, tallies);

  save_trained(
      out_dir, kSegmentCheckpoint,
      [&](const fs::path& checkpoint) {
        vt_error err{};
        check_plugin_call(api->segment_save(net.get(), checkpoint.c_str(), &err), err);
      },
      metrics, kSegmentMetrics);
  return metrics;
}

std::optional<double> segment_merge_ari(const fs::path& checkpoint, const fs::path& graphs_path) {
  SegmentTallies tallies;
  score_graph_file<SegmentGnnPtr>(&vt_torch_api::segment_load, checkpoint, graphs_path, segment_sizes,
                                  prepare_segment_graph,
                                  [&](const vt_torch_api& api, const SegmentGraph& graph, vt_segment_gnn* net) {
                                    tally_segment_graph(graph, run_segment(api, net, graph.view()), tallies);
                                  });
  if (tallies.ari.empty()) return std::nullopt;
  double sum = 0.0;
  for (const double a : tallies.ari) sum += a;
  return sum / static_cast<double>(tallies.ari.size());
}

}  // namespace vantorel::ml
