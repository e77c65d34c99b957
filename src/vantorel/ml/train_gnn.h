#pragma once
// Training of the assembly graph network from the graph list graphs.npz (one
// graph per robot, util/npz_records layout): axis targets in each child
// cloud's principal frame, a quarter of the robots held out, class-weighted
// type loss, the network trained one graph per step by the tensor plugin,
// then measured on the held-out robots (train_gnn_report). Writes
// "joint_gnn.pt" and "gnn_metrics.json" into <out_dir>/models and nothing
// else, and nothing at all when a step before the checkpoint fails.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ml/graph_tensors.h"
#include "vantorel/util/json.h"
#include "vantorel/util/npz_records.h"
#include "vantorel/util/random.h"

namespace vantorel::ml {

inline constexpr const char* kGnnMetrics = "gnn_metrics.json";

// The sizes of a run, taken from the first graph of the file: node feature
// columns, edge feature columns (0 without "edge_feats") and candidate-axis
// columns (0 without "node_cand_axis").
struct GnnSizes {
  std::int64_t n_feats = 0;
  std::int64_t n_edge_feats = 0;
  std::int64_t n_axis_extra = 0;
};
GnnSizes graph_sizes(const util::npz::ArrayRecord& first);

// One graph as training and evaluation read it: the network's inputs (with
// the candidate-axis input when the run uses one) and the per-edge targets.
struct GnnGraph {
  std::string robot;
  GraphInputs inputs;
  std::vector<std::uint8_t> is_joint;                  // E
  std::vector<std::int64_t> edge_type;                 // E, a type-class index on joint edges
  std::vector<float> edge_axis;                        // E x 3, world frame
  std::vector<std::uint8_t> articulated;               // E
  std::optional<std::vector<std::uint8_t>> actuated;   // E, when the record has "edge_actuated"
  std::vector<double> child_frames;                    // E x 3 x 3, row-major: column k the child's k-th principal axis
  std::vector<std::int64_t> axis_cls;                  // E: the frame column the joint axis follows
  std::vector<float> axis_reg;                         // E x 3: the joint axis in the child's frame

  // Inputs and targets as the plugin reads them; valid while this lives
  // unchanged.
  vt_gnn_graph view() const;
};

// One record with its axis targets (and candidate-axis input when
// sizes.n_axis_extra is not 0) computed from each edge's child cloud. Throws
// std::runtime_error naming the robot for a record without candidate edges,
// a missing or misshapen array, node or edge features of another width than
// the run's, an edge index outside the nodes, or a joint edge whose type is
// not a class index.
GnnGraph prepare_graph(const util::npz::ArrayRecord& record, const GnnSizes& sizes);

// The by-robot split of n graphs: positions 0..n-1 shuffled by `rng`, the
// first max(1, floor(n / 4)) held out; both sides ascending.
struct GraphSplit {
  std::vector<std::size_t> train;
  std::vector<std::size_t> test;
};
GraphSplit split_graphs(std::size_t n, util::Rng& rng);

// Joint edges per type class over the given graphs.
std::array<double, 4> type_counts(const std::vector<const GnnGraph*>& graphs);

// total / (4 x max(count, 1)) per class: rare classes weigh more, a class
// never seen counts as seen once, and no joint edges give zeros.
std::array<float, 4> class_weights(const std::array<double, 4>& counts);

// epochs x n visiting orders: each epoch shuffles the previous epoch's order
// (starting from 0..n-1) again with `rng`.
std::vector<std::int64_t> epoch_orders(std::size_t n, std::int64_t epochs, util::Rng& rng);

// Trains, evaluates and writes the model files; returns the metrics record.
// `device` is "cpu", "cuda" or "auto" (CUDA when the plugin has it). Throws
// std::runtime_error when the tensor plugin is absent, epochs or width is
// below 1, the device is unknown, the file cannot be read, holds no graph or
// one graph only (nothing would train), or a graph is refused by
// prepare_graph; nothing is written then.
Json train_gnn(const std::filesystem::path& graphs_path, const std::filesystem::path& out_dir,
               std::int64_t epochs = 250, std::uint64_t seed = 0, std::int64_t width = 128, double gamma = 1.0,
               const std::string& device = "cpu");

// The joint-type accuracy of the network in `checkpoint` on every graph of
// `graphs_path` (correct joint edges over joint edges): the trainer's
// held-out measure, for a table the caller holds out. nullopt when either
// file is missing, the tensor plugin is absent or the graphs hold no joint
// edge. Throws what reading, preparing and loading throw.
std::optional<double> gnn_type_accuracy(const std::filesystem::path& checkpoint,
                                        const std::filesystem::path& graphs_path);

}  // namespace vantorel::ml
