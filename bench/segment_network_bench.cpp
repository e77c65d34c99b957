// The segmentation network's same-part scores over the fragments of one
// fused shell, on one core, with the plugin loaded and the network cached
// before timing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "box_parts.h"
#include "test_support/test_support.h"
#include "vantorel/ml/gnn_checkpoint_test.h"
#include "vantorel/ml/predict_segment.h"
#include "vantorel/ml/segment_checkpoint_test.h"
#include "vantorel/util/parallel.h"

namespace {

using vantorel::models::Vec3;

// N convex box fragments of about 1,200 triangles each in a row, each
// joined to the next four (the candidate pairs of the learned split).
struct Fragments {
  std::vector<vantorel::models::AssemblyPart> parts;
  std::vector<vantorel::ml::PartPair> edges;
  explicit Fragments(int n) {
    for (int i = 0; i < n; ++i) {
      parts.push_back(bench_shapes::box_part(10, Vec3(0.2 * i, 0.0, 0.0)));
      parts.back().mesh.name = "frag_" + std::to_string(i);
      for (int j = i + 1; j < std::min(n, i + 5); ++j) edges.emplace_back(i, j);
    }
  }
};

// Arg: the fragment count. The network has the trainer's default width and
// the three edge features the stored graphs carry.
void BM_PredictSamePartOneCore(benchmark::State& state) {
  const vt_torch_api* api = vantorel::ml::testing::gnn_plugin();
  if (api == nullptr) {
    state.SkipWithError("no tensor plugin beside libvantorel");
    return;
  }
  api->set_num_threads(1);
  vantorel::util::ConcurrencyLimit one(1);
  const vantorel::test_support::TempDir dir;
  vantorel::ml::testing::write_segment_gnn(*api, dir.path(), 96, 3, 0);
  const Fragments f(static_cast<int>(state.range(0)));
  benchmark::DoNotOptimize(vantorel::ml::segment_model_available(dir.path()));
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::ml::predict_same_part(f.parts, f.edges, dir.path()));
  state.counters["edges"] = static_cast<double>(f.edges.size());
}
BENCHMARK(BM_PredictSamePartOneCore)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace
