#pragma once
// Training of the segmentation network from the fragment graphs of
// <out>/segments/graphs.npz (one graph per robot or synthetic assembly,
// util/npz_records layout): a quarter of the graphs held out, the same-part
// labels learned with a class-weighted logistic loss by the tensor plugin,
// then the held-out graphs measured edge by edge and, after grouping their
// fragments with merge_components, by the adjusted Rand index against the
// true bodies. Writes "segment_gnn.pt" and "segment_metrics.json" into
// <out_dir>/models and nothing else, and nothing at all when a step before
// the checkpoint fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ml/graph_tensors.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/util/json.h"
#include "vantorel/util/npz_records.h"
#include "vantorel/util/random.h"

namespace vantorel::ml {

inline constexpr const char* kSegmentMetrics = "segment_metrics.json";

// The feature widths of a run, from the first graph of the file: node
// feature columns and edge feature columns (0 without "edge_feats").
struct SegmentSizes {
  std::int64_t n_feats = 0;
  std::int64_t n_edge_feats = 0;
};
SegmentSizes segment_sizes(const util::npz::ArrayRecord& first);

// One fragment graph: the network's inputs (points widened exactly from half
// precision) and its labels.
struct SegmentGraph {
  std::string robot;
  GraphInputs inputs;
  std::vector<std::uint8_t> same_part;    // E: both ends on one body
  std::vector<std::int64_t> frag_label;   // N: the body of each fragment

  // Inputs and labels as the plugin reads them; valid while this lives
  // unchanged.
  vt_segment_graph view() const;
};

// One record checked against the run's widths (edge features dropped when
// the run has none). A graph without candidate edges is accepted (training
// skips it). Throws std::runtime_error naming the robot for a missing or
// misshapen array, features of another width, or an edge outside the nodes.
SegmentGraph prepare_segment_graph(const util::npz::ArrayRecord& record, const SegmentSizes& sizes);

// The positive-class weight of the logistic loss: max(negatives, 1) /
// max(positives, 1) over the graphs' same-part labels.
float same_part_weight(const std::vector<const SegmentGraph*>& graphs);

// The adjusted Rand index of two labelings of the same items (chance
// corrected, 1 for the same partition up to renaming, symmetric), from
// 64-bit pair counts; 1.0 when neither splits a pair the other joins (no
// items included). Throws std::invalid_argument for lengths that differ.
double merge_ari(const std::vector<std::int64_t>& labels_true, const std::vector<std::int64_t>& labels_pred);

// Held-out counts: edges pooled, the grouping figures one per graph.
struct SegmentTallies {
  std::int64_t correct = 0, total = 0, tp = 0, fp = 0, fn = 0;
  std::vector<double> ari;          // per graph
  std::vector<double> count_error;  // per graph: |groups - bodies|
};

// Adds one graph and its logits: an edge is predicted same-part when its
// logit is above 0; the fragments are grouped over the predicted edges.
void tally_segment_graph(const SegmentGraph& graph, const std::vector<float>& logits, SegmentTallies& tallies);

// What the metrics record says about the run itself.
struct SegmentRun {
  std::string device;
  std::int64_t epochs = 0;
  std::int64_t width = 0;
  std::int64_t n_edge_feats = 0;
  std::int64_t n_train = 0;
  std::int64_t n_test = 0;
};

// The eleven entries in order: device, epochs, width, n_edge_feats,
// n_train_graphs, n_test_graphs, edge_accuracy, same_precision,
// same_recall (4 places, empty denominators count 1), merge_ari (4 places)
// and part_count_mae (3 places), the last two null without held-out graphs.
Json segment_metrics(const SegmentRun& run, const SegmentTallies& tallies);

// The three report lines the command prints, after an empty line.
std::string segment_report(const Json& metrics);

// A fresh network trained by the plugin on `graphs` for `epochs` passes, the
// visiting order reshuffled each epoch by `rng`, on the resolved `device`.
// Throws std::runtime_error when no step would be taken.
SegmentGnnPtr train_segment_network(const vt_torch_api& api, const std::vector<const SegmentGraph*>& graphs,
                                    const SegmentSizes& sizes, std::int64_t epochs, std::uint64_t seed,
                                    std::int64_t width, const std::string& device, util::Rng& rng);

// Trains, evaluates and writes the model files; returns the metrics record.
// `graphs_path` absent or empty means <out_dir>/segments/graphs.npz;
// `device` is "cpu", "cuda" or "auto" (CUDA when the plugin has it). Throws
// std::runtime_error when the tensor plugin is absent, epochs or width is
// below 1, the device is unknown, the file cannot be read, holds no graph or
// one only (nothing would train), no training graph has an edge, or a graph
// is refused by prepare_segment_graph; nothing is written then.
Json train_segment(const std::filesystem::path& out_dir, const std::optional<std::filesystem::path>& graphs_path = std::nullopt,
                   std::int64_t epochs = 200, std::uint64_t seed = 0, std::int64_t width = 96,
                   const std::string& device = "cpu");

// The mean merge ARI of the network in `checkpoint` over every graph of
// `graphs_path` that has fragments: the trainer's held-out grouping measure,
// for a table the caller holds out. nullopt when either file is missing, the
// tensor plugin is absent or no graph counts. Throws what reading, preparing
// and loading throw.
std::optional<double> segment_merge_ari(const std::filesystem::path& checkpoint,
                                        const std::filesystem::path& graphs_path);

}  // namespace vantorel::ml
