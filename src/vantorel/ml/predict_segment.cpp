/*
 * Scores candidate edges between mesh fragments with the segmentation network. Prediction loads
 * the network, builds graph inputs from the fragments, runs one forward pass and turns each logit
 * into a probability; the cut score is one minus that. Availability and prediction share one cache
 * through load, so asking first does not cost a second load. segment_view and run_segment form a
 * separate route that hands a graph to the tensor plugin.
 */
#include "vantorel/ml/predict_segment.h"

#include <memory>

#include "vantorel/ml/model_cache.h"
#include "vantorel/ml/networks.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

using Loaded = std::shared_ptr<const SegmentModel>;

Loaded load(const fs::path& model_dir) {
  // Shared by every thread that segments; a loaded network is only read.
  static ModelCache<SegmentModel> cache(2);
  return cached_model(cache, model_dir, kSegmentCheckpoint, [](const fs::path& file) -> Loaded {
    return std::make_shared<const SegmentModel>(SegmentModel::load(file));
  });
}

}  // namespace

vt_segment_graph segment_view(const GraphInputs& g, const std::uint8_t* same_part) {
  // Value-initialised, so a field not set below is zero or null. A graph without edge features
  // passes a null edge_feats.
  vt_segment_graph v{};
  v.node_points = g.node_points.data();
  v.n_nodes = g.n_nodes;
  v.n_points = g.n_points;
  v.node_feats = g.node_feats.data();
  v.edges = g.edges.data();
  v.n_edges = g.n_edges;
  v.edge_feats = g.edge_feats ? g.edge_feats->data() : nullptr;
  v.same_part = same_part;
  return v;
}

std::vector<float> run_segment(const vt_torch_api& api, vt_segment_gnn* net, const vt_segment_graph& graph) {
  // The plugin writes one float per edge into this buffer, so it must have its full size before
  // the call.
  std::vector<float> logits(static_cast<std::size_t>(graph.n_edges));
  vt_error err{};
  check_plugin_call(api.segment_forward(net, &graph, logits.data(), &err), err);
  return logits;
}

bool segment_model_available(const fs::path& model_dir) { return load(model_dir) != nullptr; }

PairProbabilities predict_same_part(const std::vector<models::AssemblyPart>& fragments,
                                    const std::vector<PartPair>& edges, const fs::path& model_dir) {
  // Holding the shared pointer keeps the network alive through the forward pass, even if another
  // thread pushes it out of the cache.
  const Loaded loaded = load(model_dir);
  if (!loaded || edges.empty()) return {};
  const GraphInputs g = part_graph_inputs(fragments, edges, loaded->n_edge_feats != 0);
  const std::vector<float> logits = loaded->forward(g);
  PairProbabilities out;
  // logits[k] belongs to edges[k]; a repeated edge overwrites its earlier entry.
  for (std::size_t k = 0; k < edges.size(); ++k) {
    out.insert_or_assign(edges[k], static_cast<double>(sigmoid(logits[k])));
  }
  return out;
}

PairProbabilities predict_cut_boundary(const std::vector<models::AssemblyPart>& fragments,
                                       const std::vector<PartPair>& edges, const fs::path& model_dir) {
  PairProbabilities out = predict_same_part(fragments, edges, model_dir);
  for (auto& [edge, p] : out) p = 1.0 - p;
  return out;
}

}  // namespace vantorel::ml
