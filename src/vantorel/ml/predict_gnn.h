#pragma once
// The assembly graph network's inference side: availability, per-edge joint
// predictions and the structure head's pair probabilities. One network pass
// serves a whole assembly. The network runs on Eigen (GraphModel), read from
// "joint_gnn.pt"; the tensor library is never opened for it.

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/ml/model_dir.h"
#include "vantorel/models.h"

namespace vantorel::ml {

// The checkpoint's file name inside a model directory.
inline constexpr const char* kGnnCheckpoint = "joint_gnn.pt";

using IndexPair = std::pair<int, int>;

// One edge sent to the network: parent index, child index, interface point
// (world frame, metres).
struct GraphEdge {
  int parent_index;
  int child_index;
  models::Vec3 interface_xyz;
};

// True when `model_dir` holds "joint_gnn.pt" and a network is built from
// it. Loaded networks are cached per
// directory text (the two most recently used) and shared by every caller; a
// directory without a checkpoint is looked at again on the next call, so a
// model written later is seen. Throws std::runtime_error for a checkpoint that
// cannot be read or built (a missing "n_feats" or "state_dict", a
// parameter of the wrong shape); nothing is cached then.
bool gnn_available(const std::filesystem::path& model_dir = default_model_dir());

// One "ml:gnn" prediction per edge, keyed by (parent index, child index) as
// given; a later edge with the same key replaces the earlier. Empty when no
// model is available (the parts are then not read) or `edges` is empty.
// Throws std::out_of_range for an edge index outside `parts`, and what
// feature extraction and the network throw; never a partial map.
std::map<IndexPair, models::JointPrediction> predict_graph(
    const std::vector<models::AssemblyPart>& parts, const std::vector<GraphEdge>& edges,
    const std::filesystem::path& model_dir = default_model_dir());

// The structure head's probability that each queried pair is a joint, keyed in
// the query's own orientation (all candidate edges when `query_edges` is
// absent); a query matching a candidate only in reverse takes that
// candidate's probability, and one matching neither is left out. Empty when
// no model is available or `candidate_edges` is empty. Throws like
// predict_graph.
std::map<IndexPair, double> predict_structure(const std::vector<models::AssemblyPart>& parts,
                                              const std::vector<IndexPair>& candidate_edges,
                                              const std::optional<std::vector<IndexPair>>& query_edges = std::nullopt,
                                              const std::filesystem::path& model_dir = default_model_dir());

namespace detail {

// The decoding of one edge's outputs, apart from the network: the kind by
// the largest type logit with its softmax probability as confidence; for the
// moving kinds the world axis from the child cloud's principal frame (the
// regression head when `use_regression`, else the class head's column) and,
// when `actuated_prob` is given, actuated true at 0.8 or above, false at 0.2
// or below, unknown between. A fixed joint has neither axis nor actuation.
// Source "ml:gnn"; names and origin are left to the caller.
models::JointPrediction decode_graph_edge(const float type_logits[4], const float axis_logits[3],
                                          const float axis_reg[3], std::optional<double> actuated_prob,
                                          const Eigen::Ref<const mesh::Points>& child_cloud, bool use_regression);

// The structure answers: each query (every candidate when `query_edges` is
// absent) looked up in its own orientation, then reversed, among the
// candidates (a candidate given twice answers from its last place), and
// given that candidate's probability; a query found in neither orientation
// is left out.
std::map<IndexPair, double> structure_answers(const std::vector<IndexPair>& candidate_edges,
                                              const std::vector<float>& probabilities,
                                              const std::optional<std::vector<IndexPair>>& query_edges);

}  // namespace detail

}  // namespace vantorel::ml
