// The learned-feature vectors and the corpus builders' contact search on
// closed boxes of growing resolution (12 x divisions^2 triangles, up to about
// a million): every table builder and predictor runs these per joint.

#include <benchmark/benchmark.h>

#include "box_parts.h"
#include "vantorel/corpus/training/build_examples.h"
#include "vantorel/corpus/training/build_pointclouds.h"
#include "vantorel/ml/features.h"

namespace {

using namespace vantorel;

using bench_shapes::box_part;

void BM_JointFeatures(::benchmark::State& state) {
  const models::AssemblyPart parent = box_part(static_cast<int>(state.range(0)), models::Vec3::Zero());
  const models::AssemblyPart child = box_part(static_cast<int>(state.range(0)), models::Vec3(0.2, 0, 0));
  for (auto _ : state) ::benchmark::DoNotOptimize(ml::joint_features(parent, child, models::Vec3(0.1, 0, 0)));
  state.SetItemsProcessed(state.iterations() * child.mesh.faces->rows());
}
BENCHMARK(BM_JointFeatures)->Arg(4)->Arg(40)->Arg(290)->Unit(::benchmark::kMillisecond);

void BM_CandidateAxis(::benchmark::State& state) {
  const models::AssemblyPart part = box_part(static_cast<int>(state.range(0)), models::Vec3::Zero());
  for (auto _ : state) ::benchmark::DoNotOptimize(ml::candidate_axis(part));
  state.SetItemsProcessed(state.iterations() * part.mesh.faces->rows());
}
BENCHMARK(BM_CandidateAxis)->Arg(4)->Arg(290)->Unit(::benchmark::kMillisecond);

void BM_EdgeFeatures(::benchmark::State& state) {
  const models::AssemblyPart a = box_part(static_cast<int>(state.range(0)), models::Vec3::Zero());
  const models::AssemblyPart b = box_part(static_cast<int>(state.range(0)), models::Vec3(0.3, 0, 0));
  for (auto _ : state) ::benchmark::DoNotOptimize(ml::edge_features(a, b));
}
BENCHMARK(BM_EdgeFeatures)->Arg(4)->Arg(290)->Unit(::benchmark::kMillisecond);

// Contact point and joint-local cloud of one jointed pair: the per-joint
// geometry of the example and point-cloud builders beyond the features.
void BM_ContactAndCloud(::benchmark::State& state) {
  const mesh::TriMesh parent = ml::part_mesh(box_part(static_cast<int>(state.range(0)), models::Vec3::Zero()));
  const mesh::TriMesh child = ml::part_mesh(box_part(static_cast<int>(state.range(0)), models::Vec3(0.2, 0, 0)));
  for (auto _ : state) {
    const models::Vec3 contact = corpus::training::interface_point(parent, child);
    ::benchmark::DoNotOptimize(corpus::training::local_cloud(parent, child, contact));
  }
}
BENCHMARK(BM_ContactAndCloud)->Arg(4)->Arg(40)->Arg(290)->Unit(::benchmark::kMillisecond);

}  // namespace
