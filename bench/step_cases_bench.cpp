// The synthetic STEP assemblies: writing one through the reader worker, and
// joint inference per assembly on the sixteen grid cases with their B-Rep
// features and from the mesh alone.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "vantorel/benchmark/step_cases.h"
#include "vantorel/joints/inference.h"

namespace {

namespace fs = std::filesystem;
namespace vb = vantorel::benchmark;
using vantorel::models::AssemblyPart;

// A fresh directory of this run's own: a fixed name in the shared temporary
// folder could be a link planted by someone else.
fs::path bench_dir() {
  static const fs::path dir = [] {
    std::string pattern = (fs::temp_directory_path() / "vantorel_step_cases_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary directory");
    return fs::path(pattern);
  }();
  return dir;
}

void BM_WritePinAssembly(benchmark::State& state) {
  const fs::path out = bench_dir() / "pin_03.step";
  for (auto _ : state) benchmark::DoNotOptimize(vb::pin_assembly(out, vb::GRID[3]));
}
BENCHMARK(BM_WritePinAssembly)->Unit(benchmark::kMillisecond);

// Inference over every grid case per iteration; the rate is per assembly.
void infer_grid(benchmark::State& state, bool with_brep) {
  std::vector<vb::StepCase> cases = vb::build_step_cases(bench_dir(), std::nullopt);
  if (!with_brep) {
    for (vb::StepCase& c : cases) {
      for (AssemblyPart& part : c.parts) part.mesh.brep.reset();
    }
  }
  for (auto _ : state) {
    for (const vb::StepCase& c : cases) {
      std::vector<AssemblyPart> parts = c.parts;
      benchmark::DoNotOptimize(vantorel::joints::infer_joints(parts));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cases.size()));
}

void BM_InferStepAssemblyBrep(benchmark::State& state) { infer_grid(state, true); }
void BM_InferStepAssemblyMeshOnly(benchmark::State& state) { infer_grid(state, false); }
BENCHMARK(BM_InferStepAssemblyBrep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InferStepAssemblyMeshOnly)->Unit(benchmark::kMillisecond);

}  // namespace
