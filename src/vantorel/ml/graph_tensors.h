#pragma once
// The assembly graph network's inputs and outputs as plain arrays: one stored
// graph record turned into the network's inputs, the candidate axis of each
// edge's child expressed in that child's principal frame (shared by training
// and inference, so both see the same values), and one forward pass through
// the tensor plugin.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/ml/torch_plugin.h"
#include "vantorel/models.h"
#include "vantorel/util/npz_records.h"

namespace vantorel::ml {

// The network's inputs for one assembly graph of N nodes and E edges, owned
// here and lent to the plugin by view().
struct GraphInputs {
  std::int64_t n_nodes = 0;
  std::int64_t n_points = 0;
  std::int64_t n_feats = 0;
  std::int64_t n_edges = 0;
  std::vector<float> node_points;   // N x n_points x 3
  std::vector<float> node_feats;    // N x n_feats
  std::vector<std::int64_t> edges;  // E x 2: first endpoint (a joint's parent), second (its child)
  std::int64_t n_edge_feats = 0;    // columns of edge_feats
  std::optional<std::vector<float>> edge_feats;  // E x n_edge_feats
  std::int64_t n_axis_extra = 0;    // columns of axis_extra
  std::optional<std::vector<float>> axis_extra;  // E x n_axis_extra

  // The inputs as the plugin reads them, targets left null. Points into this
  // object: valid while it lives unchanged.
  vt_gnn_graph view() const;
};

// The five per-edge outputs of one forward pass.
struct GraphOutputs {
  std::vector<float> struct_logit;  // E
  std::vector<float> type_logits;   // E x 4, type-class order
  std::vector<float> axis_logits;   // E x 3
  std::vector<float> axis_reg;      // E x 3, coefficients in the child's principal frame
  std::vector<float> actuated;      // E
};

// "robot '<name>'" from a record's fields, for messages about it.
std::string record_label(const util::npz::ArrayRecord& record);
// The record's "robot" field, or "" when it has no text there: the unit the
// trainers split by.
std::string record_robot(const util::npz::ArrayRecord& record);

// The array under `key`; throws std::runtime_error naming the robot when the
// record has none.
const util::npz::NpyArray& record_array(const util::npz::ArrayRecord& record, std::string_view key);
// The array's elements converted, C order. Throws std::invalid_argument for a
// dtype that is not numeric or boolean.
std::vector<float> float_values(const util::npz::NpyArray& array);
std::vector<std::int64_t> int_values(const util::npz::NpyArray& array);
std::vector<std::uint8_t> flag_values(const util::npz::NpyArray& array);
// Throws std::runtime_error naming the robot and the key unless `array` has
// exactly `shape` (-1 matches any length).
void expect_shape(const util::npz::ArrayRecord& record, std::string_view key, const util::npz::NpyArray& array,
                  const std::vector<std::int64_t>& shape);

// The widths a graph file's networks are built for, from its first record:
// "node_feats"' columns into `n_feats`, and "edge_feats"' into `n_edge_feats`
// when the record has it (left as it is otherwise). Throws as expect_shape.
void read_feature_widths(const util::npz::ArrayRecord& first, std::int64_t& n_feats, std::int64_t& n_edge_feats);

// One graph record (graphs.npz) as network inputs: "node_points" (N x P x 3,
// widened from half precision), "node_feats" (N x F) and "edges" (E x 2) as
// stored, "edge_feats" (E x k) when the record has it; no axis input. Throws
// std::runtime_error naming the robot for a missing key, a shape that does
// not fit the others, or an edge index outside 0..N-1.
GraphInputs prep(const util::npz::ArrayRecord& record);

// Two part indices joined by an edge, in the caller's orientation.
using PartPair = std::pair<std::int64_t, std::int64_t>;

// The inputs of a graph over assembly parts: every part's node cloud
// (node_cloud seeded from the sample seed afresh for each part) and its seven
// part_features, the pairs as edges in their orientation, and the three
// edge_features of each pair when `with_edge_feats`. Parts are measured on
// the shared pool; the arrays come out in part order. Throws
// std::out_of_range for a pair naming a part outside `parts` (before any part
// is read), and what feature extraction throws.
GraphInputs part_graph_inputs(const std::vector<models::AssemblyPart>& parts, const std::vector<PartPair>& pairs,
                              bool with_edge_feats);

// Fits a later record's inputs to the widths the first graph of a training
// file set: node features must have n_feats columns; edge features are
// dropped when the run has none, and required with n_edge_feats columns
// otherwise. Throws std::runtime_error naming the robot.
void match_run_widths(const util::npz::ArrayRecord& record, GraphInputs& in, std::int64_t n_feats,
                      std::int64_t n_edge_feats);

// Node `node`'s cloud as double rows (n_points x 3), the points its
// principal frame is taken from.
mesh::Points node_cloud_rows(const GraphInputs& g, std::int64_t node);

// Each edge's child principal frame (principal_axes of the child's cloud,
// taken once per child): E x 3 x 3, row-major, column k the child's k-th
// principal axis, the layout edge_cand_coeffs reads.
std::vector<double> edge_child_frames(const GraphInputs& g);

// Each edge's candidate axis in its child's principal frame, sign made
// canonical (the largest-magnitude coefficient non-negative, the first one on
// a tie; a zero row stays zero), since the frame's eigenvector signs are
// arbitrary. `child_frames` is E x 3 x 3, row-major, column k the child's
// k-th principal axis; `cand_world` is E x 3, the child's world-frame
// candidate axis times its confidence. Gives E x 3. Throws
// std::invalid_argument when the two sizes disagree.
std::vector<float> edge_cand_coeffs(std::span<const double> child_frames, std::span<const double> cand_world);

// One evaluation pass of `net` over `graph` in the tensor plugin, for
// training's held-out figures (inference runs GraphModel). Throws std::runtime_error with
// the plugin's message (an edge outside the nodes, inputs of the wrong width).
GraphOutputs run_graph(const vt_torch_api& api, vt_gnn* net, const vt_gnn_graph& graph);

// The logistic function in single precision.
float sigmoid(float logit);

}  // namespace vantorel::ml
