// The assembly graph network inside the tensor plugin: one forward pass over
// a whole assembly and one training step, at the trainer's default width
// and 256 points per part, through the plugin's C table as libvantorel
// calls it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vantorel/ml/torch_plugin.h"

namespace {

// A chain of joints plus as many skip-one proximity candidates: about 2N
// candidate edges, as the graph builder gives for a typical robot.
struct BenchGraph {
  std::int64_t n, e;
  std::vector<float> points, feats, edge_feats, axis_extra, axis_reg;
  std::vector<std::int64_t> edges, edge_type, axis_cls;
  std::vector<std::uint8_t> is_joint, articulated, actuated;

  explicit BenchGraph(std::int64_t parts) : n(parts) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal;
    points.resize(static_cast<std::size_t>(n * 256 * 3));
    for (float& v : points) v = normal(rng);
    feats.resize(static_cast<std::size_t>(n * 7));
    for (float& v : feats) v = normal(rng);
    for (std::int64_t i = 0; i + 1 < n; ++i) edges.insert(edges.end(), {i, i + 1});
    for (std::int64_t i = 0; i + 2 < n; ++i) edges.insert(edges.end(), {i, i + 2});
    e = static_cast<std::int64_t>(edges.size() / 2);
    edge_feats.assign(static_cast<std::size_t>(e * 3), 0.5F);
    axis_extra.assign(static_cast<std::size_t>(e * 3), 0.3F);
    axis_reg.assign(static_cast<std::size_t>(e * 3), 0.0F);
    for (std::int64_t k = 0; k < e; ++k) {
      const bool joint = k + 1 < n;
      is_joint.push_back(joint ? 1 : 0);
      articulated.push_back(joint && k % 2 == 0 ? 1 : 0);
      actuated.push_back(joint && k % 4 == 0 ? 1 : 0);
      edge_type.push_back(joint ? k % 4 : 0);
      axis_cls.push_back(k % 3);
      axis_reg[static_cast<std::size_t>(3 * k + k % 3)] = 1.0F;
    }
  }

  vt_gnn_graph view() const {
    return {.node_points = points.data(), .n_nodes = n, .n_points = 256, .node_feats = feats.data(),
            .edges = edges.data(), .n_edges = e, .edge_feats = edge_feats.data(), .axis_extra = axis_extra.data(),
            .is_joint = is_joint.data(), .edge_type = edge_type.data(), .axis_cls = axis_cls.data(),
            .axis_reg = axis_reg.data(), .articulated = articulated.data(), .actuated = actuated.data()};
  }
};

// The plugin on one thread, or nullptr with the benchmark marked skipped.
const vt_torch_api* single_threaded_plugin(benchmark::State& state) {
  const vt_torch_api* api = vantorel::ml::torch_plugin();
  if (api == nullptr) {
    state.SkipWithError("no tensor plugin beside libvantorel");
    return nullptr;
  }
  api->set_num_threads(1);
  return api;
}

void BM_GnnForward(benchmark::State& state) {
  const vt_torch_api* api = single_threaded_plugin(state);
  if (api == nullptr) return;
  vt_error err{};
  vt_gnn* raw = nullptr;
  vantorel::ml::check_plugin_call(api->gnn_create(7, 128, 3, 3, 0, &raw, &err), err);
  const vantorel::ml::GnnPtr net(raw, vantorel::ml::GnnDeleter{api});
  const BenchGraph graph(state.range(0));
  const vt_gnn_graph view = graph.view();
  std::vector<float> s(graph.e), t(graph.e * 4), a(graph.e * 3), r(graph.e * 3), act(graph.e);
  const vt_gnn_outputs out{s.data(), t.data(), a.data(), r.data(), act.data()};
  for (auto _ : state) {
    vantorel::ml::check_plugin_call(api->gnn_forward(net.get(), &view, &out, &err), err);
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["edges"] = static_cast<double>(graph.e);
}
BENCHMARK(BM_GnnForward)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// One optimisation step on one graph, network construction included (one
// epoch over one graph).
void BM_GnnTrainStep(benchmark::State& state) {
  const vt_torch_api* api = single_threaded_plugin(state);
  if (api == nullptr) return;
  const BenchGraph graph(state.range(0));
  const vt_gnn_graph view = graph.view();
  const std::int64_t order = 0;
  const float weights[4] = {1.0F, 0.5F, 2.0F, 2.0F};
  const vt_gnn_train_input input{&view, 1, &order, 1, 7, 128, 3, 3, weights, 1.0, 0, "cpu"};
  vt_error err{};
  for (auto _ : state) {
    vt_gnn* raw = nullptr;
    vantorel::ml::check_plugin_call(api->gnn_train(&input, &raw, &err), err);
    api->gnn_free(raw);
  }
}
BENCHMARK(BM_GnnTrainStep)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
