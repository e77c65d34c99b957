#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "box_parts.h"
#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/graph_tensors.h"
#include "vantorel/ml/predict_gnn.h"
#include "vantorel/util/random.h"

namespace {

using vantorel::models::Vec3;

// A chain of boxed parts of about 1200 triangles each, every one touching
// the next: N parts, N - 1 contact edges.
struct Chain {
  std::vector<vantorel::models::AssemblyPart> parts;
  std::vector<vantorel::ml::GraphEdge> edges;
  explicit Chain(int n) {
    for (int i = 0; i < n; ++i) {
      parts.push_back(bench_shapes::box_part(10, Vec3(0.2 * i, 0.0, 0.0)));
      parts.back().mesh.name = "part" + std::to_string(i);
      if (i > 0) edges.push_back({i - 1, i, Vec3(0.2 * i - 0.1, 0.0, 0.0)});
    }
  }
};

// One whole-assembly prediction with a network of the trainer's default
// width taking edge features and candidate axes (as the shipped model
// does), one tensor thread; loaded once, before timing.
void BM_GnnPredictGraph(benchmark::State& state) {
  const vt_torch_api* api = vantorel::ml::testing::gnn_plugin();
  if (api == nullptr) {
    state.SkipWithError("no tensor plugin with the graph network beside libvantorel");
    return;
  }
  api->set_num_threads(1);
  const vantorel::test_support::TempDir dir;
  vantorel::ml::testing::write_biased_gnn(*api, dir.path(), {}, true, 128, 3, 3);
  const Chain chain(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(vantorel::ml::gnn_available(dir.path()));
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::ml::predict_graph(chain.parts, chain.edges, dir.path()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GnnPredictGraph)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// The candidate axes of a large graph's edges in their child frames.
void BM_EdgeCandCoeffs(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  vantorel::util::Rng rng(0);
  std::vector<double> frames(9 * n), axes(3 * n);
  for (double& v : frames) v = rng.uniform(-1.0, 1.0);
  for (double& v : axes) v = rng.uniform(-1.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::ml::edge_cand_coeffs(frames, axes));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EdgeCandCoeffs)->Arg(1000)->Arg(100000);

}  // namespace
