#pragma once
// The assembly graph network's inference side: availability, per-edge joint
// predictions and the structure head's pair probabilities.

#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "vantorel/ml/model_dir.h"
#include "vantorel/models.h"

namespace vantorel::ml {

using IndexPair = std::pair<int, int>;

// One edge sent to the network: parent index, child index, interface point.
struct GraphEdge {
  int parent_index;
  int child_index;
  models::Vec3 interface_xyz;
};

// True when the learning framework loads and "joint_gnn.pt" in `model_dir`
// builds a network. This build links no learning framework, so the answer is
// false and every caller takes its geometric path.
bool gnn_available(const std::filesystem::path& model_dir = default_model_dir());

// One "ml:gnn" prediction per edge, keyed by (parent index, child index);
// empty when no model is available.
std::map<IndexPair, models::JointPrediction> predict_graph(
    const std::vector<models::AssemblyPart>& parts, const std::vector<GraphEdge>& edges,
    const std::filesystem::path& model_dir = default_model_dir());

// The structure head's probability that each queried pair is a joint, keyed in
// the query's own orientation (all candidate edges when `query_edges` is
// absent); empty when no model is available or `candidate_edges` is empty.
std::map<IndexPair, double> predict_structure(const std::vector<models::AssemblyPart>& parts,
                                              const std::vector<IndexPair>& candidate_edges,
                                              const std::optional<std::vector<IndexPair>>& query_edges = std::nullopt,
                                              const std::filesystem::path& model_dir = default_model_dir());

}  // namespace vantorel::ml
