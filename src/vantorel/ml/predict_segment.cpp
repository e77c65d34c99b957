#include "vantorel/ml/predict_segment.h"

#include <memory>

#include "vantorel/ml/model_cache.h"

namespace vantorel::ml {
namespace {

namespace fs = std::filesystem;

struct LoadedSegment {
  SegmentGnnPtr net;
  vt_segment_info info{};
};
using Loaded = std::shared_ptr<const LoadedSegment>;

Loaded load(const fs::path& model_dir) {
  // Shared by every thread that segments; a loaded network is only read.
  static ModelCache<LoadedSegment> cache(2);
  return cached_model(cache, model_dir, kSegmentCheckpoint, [](const vt_torch_api& api, const fs::path& file) -> Loaded {
    vt_error err{};
    vt_segment_gnn* raw = nullptr;
    check_plugin_call(api.segment_load(file.c_str(), &raw, &err), err);
    auto loaded = std::make_shared<LoadedSegment>();
    loaded->net = SegmentGnnPtr(raw, SegmentGnnDeleter{&api});
    api.segment_info(raw, &loaded->info);
    return loaded;
  });
}

}  // namespace

vt_segment_graph segment_view(const GraphInputs& g, const std::uint8_t* same_part) {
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
  std::vector<float> logits(static_cast<std::size_t>(graph.n_edges));
  vt_error err{};
  check_plugin_call(api.segment_forward(net, &graph, logits.data(), &err), err);
  return logits;
}

bool segment_model_available(const fs::path& model_dir) { return load(model_dir) != nullptr; }

PairProbabilities predict_same_part(const std::vector<models::AssemblyPart>& fragments,
                                    const std::vector<PartPair>& edges, const fs::path& model_dir) {
  const Loaded loaded = load(model_dir);
  if (!loaded || edges.empty()) return {};
  const GraphInputs g = part_graph_inputs(fragments, edges, loaded->info.n_edge_feats != 0);
  const vt_torch_api& api = *loaded->net.get_deleter().api;
  const std::vector<float> logits = run_segment(api, loaded->net.get(), segment_view(g));
  PairProbabilities out;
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
