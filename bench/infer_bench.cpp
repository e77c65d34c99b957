// Joint inference on generated assemblies, timed per part so that growth
// beyond linear shows: a folded chain of touching boxes (about 2k triangles
// each), separate tetrahedra on a grid wide enough that no two touch (every part an
// orphan hung on the root), and a chain of overlapping spheres, where the
// contact tolerance (a share of the assembly's diagonal) reaches dozens of
// neighbours per sphere. Then the peak memory inference adds over the
// parts' own mesh arrays (the stage reads them in place: what it adds are
// BVHs, samples and trees), and the shared robots' rest-pose scenes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assemblies.h"
#include "peak_memory.h"
#include "shapes.h"
#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "vantorel/ceilings.h"
#include "vantorel/ingest/ingest.h"
#include "vantorel/joints/inference.h"
#include "vantorel/util/parallel.h"

namespace {

using bench_shapes::as_part;
using bench_shapes::box_chain;
using bench_shapes::numbered;
using bench_shapes::separate_tetrahedra;
using vantorel::models::AssemblyPart;
using vantorel::models::Vec3;

// Unit tetrahedra on a square grid of pitch 2 in one plane: the contact
// tolerance grows with the grid's diagonal, so each reaches more neighbours
// the more there are (about 2 n^2 / 1000 pairs measured).
std::vector<AssemblyPart> flat_tetrahedra(int n) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < n; ++i) {
    parts.push_back(as_part(numbered("tets", i), bench_shapes::tetrahedron(Vec3(2.0 * (i % side), 2.0 * (i / side), 0))));
  }
  return parts;
}

// Spheres of radius 1 (720 triangles) with centres 1.5 apart along x.
std::vector<AssemblyPart> sphere_chain(int n) {
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < n; ++i) parts.push_back(as_part(numbered("spheres", i), bench_shapes::sphere(Vec3(1.5 * i, 0, 0), 1.0)));
  return parts;
}

// Arguments: part count, then the thread cap (0: every core).
void run_infer(benchmark::State& state, std::vector<AssemblyPart> (*make)(int)) {
  const int n = static_cast<int>(state.range(0));
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  const std::vector<AssemblyPart> input = make(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<AssemblyPart> parts = input;
    state.ResumeTiming();
    std::vector<vantorel::models::JointPrediction> loops;
    // The largest cases are over the pipeline's part ceiling on purpose.
    auto joints = vantorel::joints::infer_joints(parts, nullptr, &loops, vantorel::joints::default_learned_services(),
                                                 std::max<std::int64_t>(n, vantorel::ceilings::DEFAULT_MAX_PARTS));
    benchmark::DoNotOptimize(joints);
  }
  state.counters["per_part"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_InferBoxChain(benchmark::State& state) { run_infer(state, box_chain); }
void BM_InferSeparateTetrahedra(benchmark::State& state) { run_infer(state, separate_tetrahedra); }
void BM_InferFlatTetrahedra(benchmark::State& state) { run_infer(state, flat_tetrahedra); }
void BM_InferSphereChain(benchmark::State& state) { run_infer(state, sphere_chain); }

BENCHMARK(BM_InferBoxChain)
    ->ArgsProduct({{100, 1000}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The folded chain's inference, its resident peak over the parts' vertex
// and face bytes.
void BM_InferBoxChainPeakMemory(benchmark::State& state) {
  const std::vector<AssemblyPart> input = box_chain(static_cast<int>(state.range(0)));
  double mesh_bytes = 0.0;
  for (const auto& p : input) {
    mesh_bytes += static_cast<double>(sizeof(double) * p.mesh.vertices.size() +
                                      sizeof(std::int64_t) * (p.mesh.faces ? p.mesh.faces->size() : 0));
  }
  double peak = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<AssemblyPart> parts = input;
    state.ResumeTiming();
    const double start = bench_memory::start_peak();
    benchmark::DoNotOptimize(vantorel::joints::infer_joints(parts, nullptr, nullptr));
    peak = bench_memory::peak_since(start);
  }
  state.counters["peak_mb"] = peak / 1048576.0;
  state.counters["peak_over_mesh"] = peak / mesh_bytes;
}

BENCHMARK(BM_InferBoxChainPeakMemory)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_InferSeparateTetrahedra)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InferFlatTetrahedra)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InferSphereChain)->ArgsProduct({{250, 500, 1000}, {0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Rules-only inference over every shared robot's rest-pose scene, loaded as
// a conversion loads it; the rate is per assembly. Argument: the thread cap
// (0: every core). Skipped without the shared data.
void BM_InferSharedRobots(benchmark::State& state) {
  const auto shared = vantorel::test_support::shared_data_dir();
  if (!shared) {
    state.SkipWithError("no shared robots beside the checkout");
    return;
  }
  static const vantorel::test_support::TempDir tmp;
  static const std::vector<std::vector<AssemblyPart>> robots = [&] {
    std::vector<std::vector<AssemblyPart>> out;
    for (const auto& robot : vantorel::test_support::robot_glbs(*shared / "robots", tmp.path())) {
      out.push_back(vantorel::ingest::load_assembly(robot.glb));
    }
    return out;
  }();
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(0) > 0) limit.emplace(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const auto& input : robots) {
      state.PauseTiming();
      std::vector<AssemblyPart> parts = input;
      state.ResumeTiming();
      std::vector<vantorel::models::JointPrediction> loops;
      benchmark::DoNotOptimize(vantorel::joints::infer_joints(parts, nullptr, &loops));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(robots.size()));
}
BENCHMARK(BM_InferSharedRobots)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
