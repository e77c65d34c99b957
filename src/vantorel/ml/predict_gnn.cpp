/*
 * Turns one pass of the assembly graph network into joint predictions per edge or joint
 * probabilities per pair. Both predictors fetch the cached model, return an empty map when there
 * is no model or no edge, build the graph inputs from the pairs and call forward once. Output row
 * k belongs to input edge k, so the edge order must stay the same from input building to decoding.
 * Edge decoding builds on the per-pair network's decoder, while structure queries are answered by
 * lookup after the pass.
 */
#include "vantorel/ml/predict_gnn.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include "vantorel/determinism.h"
#include "vantorel/ml/features.h"
#include "vantorel/ml/graph_tensors.h"
#include "vantorel/ml/model_cache.h"
#include "vantorel/ml/node_cloud.h"
#include "vantorel/ml/predict_pointnet.h"
#include "vantorel/ml/networks.h"
#include "vantorel/util/parallel.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

using Loaded = std::shared_ptr<const GraphModel>;

Loaded load(const fs::path& model_dir) {
  // One cache serves every caller in the process. The returned shared_ptr keeps a network alive
  // for a caller still using it, even after the cache drops its entry.
  static ModelCache<GraphModel> cache(2);
  return cached_model(cache, model_dir, kGnnCheckpoint, [](const fs::path& file) -> Loaded {
    return std::make_shared<const GraphModel>(GraphModel::load(file));
  });
}

// The shared node and edge inputs of the parts, in the pairs' orientation.
GraphInputs assembly_inputs(const std::vector<models::AssemblyPart>& parts, const std::vector<IndexPair>& pairs,
                            const GraphModel& info) {
  // The copy keeps the order of the pairs, so edge k of the graph is still pairs[k].
  std::vector<PartPair> wide;
  wide.reserve(pairs.size());
  for (const auto& [a, b] : pairs) wide.emplace_back(a, b);
  return part_graph_inputs(parts, wide, info.n_edge_feats != 0);
}

// Each edge's child candidate axis in the child's principal frame, the axis
// taken once per child.
std::vector<float> axis_inputs(const std::vector<models::AssemblyPart>& parts, const GraphInputs& g) {
  const auto e_count = static_cast<std::size_t>(g.n_edges);
  std::vector<double> cand(3 * e_count);
  // An empty optional marks a child whose axis has not been computed yet; edges sharing a child
  // reuse the first result.
  std::vector<std::optional<std::array<float, CAND_AXIS_DIM>>> per_child(parts.size());
  for (std::size_t e = 0; e < e_count; ++e) {
    // The edge list is flat, parent then child: edge 2 has its parent at index 4 and its child at
    // index 5. The vectors below are indexed without a check, so the indices in g must already be
    // in range.
    const auto child = static_cast<std::size_t>(g.edges[2 * e + 1]);
    auto& known = per_child[child];
    if (!known) known = candidate_axis(parts[child]);
    for (std::size_t j = 0; j < 3; ++j) cand[3 * e + j] = static_cast<double>((*known)[j]);
  }
  return edge_cand_coeffs(edge_child_frames(g), cand);
}

}  // namespace

namespace detail {

models::JointPrediction decode_graph_edge(const float type_logits[4], const float axis_logits[3],
                                          const float axis_reg[3], std::optional<double> actuated_prob,
                                          const Eigen::Ref<const mesh::Points>& child_cloud, bool use_regression) {
  // The per-pair network reads its heads the same way.
  models::JointPrediction out = decode_pointnet(type_logits, axis_logits, axis_reg, child_cloud, use_regression);
  // Replaces the "ml:pointnet" source set by the shared decoder.
  out.source = "ml:gnn";
  if (out.kind != models::JointKind::FIXED && actuated_prob) {
    const double p = *actuated_prob;
    // Both bounds are inclusive: 0.95 gives true, 0.2 gives false, and 0.5 leaves the field unset.
    if (p >= 0.8) {
      out.actuated = true;
    } else if (p <= 0.2) {
      out.actuated = false;
    }
  }
  return out;
}

std::map<IndexPair, double> structure_answers(const std::vector<IndexPair>& candidate_edges,
                                              const std::vector<float>& probabilities,
                                              const std::optional<std::vector<IndexPair>>& query_edges) {
  std::map<IndexPair, std::size_t> position;
  // Overwriting keeps the last index of a repeated candidate: with (3, 4) at places 3 and 4, place
  // 4 answers.
  for (std::size_t k = 0; k < candidate_edges.size(); ++k) position.insert_or_assign(candidate_edges[k], k);
  std::map<IndexPair, double> result;
  // A query list that is present but empty yields an empty result; only an absent one falls back
  // to the candidates.
  for (const IndexPair& q : query_edges ? *query_edges : candidate_edges) {
    auto found = position.find(q);
    // The reverse is tried only after the exact pair fails, so when (0, 1) and (1, 0) are both
    // candidates each answers for itself.
    if (found == position.end()) found = position.find({q.second, q.first});
    if (found == position.end()) continue;
    // The key is the query, not the candidate: (5, 2) answered from (2, 5) is stored as (5, 2). A
    // probability list too short for the position found throws here.
    result.insert_or_assign(q, static_cast<double>(probabilities.at(found->second)));
  }
  return result;
}

}  // namespace detail

bool gnn_available(const fs::path& model_dir) { return load(model_dir) != nullptr; }

std::map<IndexPair, models::JointPrediction> predict_graph(const std::vector<models::AssemblyPart>& parts,
                                                           const std::vector<GraphEdge>& edges,
                                                           const fs::path& model_dir) {
  const Loaded loaded = load(model_dir);
  if (!loaded || edges.empty()) return {};
  std::vector<IndexPair> pairs;
  pairs.reserve(edges.size());
  for (const GraphEdge& e : edges) pairs.emplace_back(e.parent_index, e.child_index);
  GraphInputs g = assembly_inputs(parts, pairs, *loaded);

  // Runs after the inputs are built, because the candidate axes are computed from the edges and
  // child frames already in g.
  if (loaded->n_axis_extra != 0) {
    g.n_axis_extra = CAND_AXIS_DIM;
    g.axis_extra = axis_inputs(parts, g);
  }

  const GraphOutputs out = loaded->forward(g);
  const bool actuated_head = loaded->has_actuated_head;
  std::map<IndexPair, models::JointPrediction> result;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const GraphEdge& e = edges[k];
    std::optional<double> actuated;
    // Without an actuation head the optional stays empty and the decoder leaves actuation unset.
    if (actuated_head) actuated = static_cast<double>(sigmoid(out.actuated[k]));
    // The outputs are flat, with four type logits and three axis values per edge, so edge 2 starts
    // at offsets 8 and 6. The child cloud comes from the same g the network was given.
    models::JointPrediction p = detail::decode_graph_edge(
        out.type_logits.data() + 4 * k, out.axis_logits.data() + 3 * k, out.axis_reg.data() + 3 * k, actuated,
        node_cloud_rows(g, e.child_index), loaded->has_axis_reg);
    p.parent = parts[static_cast<std::size_t>(e.parent_index)].mesh.name;
    p.child = parts[static_cast<std::size_t>(e.child_index)].mesh.name;
    p.origin_xyz = e.interface_xyz;
    result.insert_or_assign({e.parent_index, e.child_index}, std::move(p));
  }
  return result;
}

std::map<IndexPair, double> predict_structure(const std::vector<models::AssemblyPart>& parts,
                                              const std::vector<IndexPair>& candidate_edges,
                                              const std::optional<std::vector<IndexPair>>& query_edges,
                                              const fs::path& model_dir) {
  const Loaded loaded = load(model_dir);
  if (!loaded || candidate_edges.empty()) return {};
  const GraphInputs g = assembly_inputs(parts, candidate_edges, *loaded);
  const GraphOutputs out = loaded->forward(g);

  std::vector<float> probabilities(out.struct_logit.size());
  for (std::size_t k = 0; k < probabilities.size(); ++k) probabilities[k] = sigmoid(out.struct_logit[k]);
  // Queries never reach the network; they only select among the candidates' results.
  return detail::structure_answers(candidate_edges, probabilities, query_edges);
}

}  // namespace vantorel::ml
