#include <benchmark/benchmark.h>

#include "vantorel/corpus/training/build_segments.h"
#include "vantorel/synthetic/assemblies.h"

namespace {

namespace segments = vantorel::corpus::training::segments;

// The voxel remesh of one synthetic assembly's bodies (seed = the argument):
// solid grid at a fiftieth of the box diagonal, marching cubes, face cap.
void BM_FuseVoxelRemeshPerAssembly(benchmark::State& state) {
  const auto bodies = vantorel::synthetic::generate_assembly(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(segments::fuse(bodies));
}
BENCHMARK(BM_FuseVoxelRemeshPerAssembly)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

// One assembly end to end: fuse, convex fragments, ownership vote, record.
void BM_SegmentGraphPerAssembly(benchmark::State& state) {
  const auto bodies = vantorel::synthetic::generate_assembly(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(segments::graph_from_bodies(bodies, "a", "synthetic", 0, 0));
}
BENCHMARK(BM_SegmentGraphPerAssembly)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
