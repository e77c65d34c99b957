// Wall time of whole conversions, with each step's share as a counter
// (milliseconds per conversion): the bundled sample, and a generated
// 200-part chain of boxes. Both report an error while the build lacks a
// conversion stage.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "test_support/meshes.h"
#include "test_support/test_support.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/pipeline/convert.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void convert_with_steps(benchmark::State& state, const fs::path& input) {
  vantorel::test_support::TempDir out;
  vantorel::pipeline::PipelineOptions options;
  options.write_zip = false;
  options.log_dataset = false;
  options.collect_uploads = false;
  std::map<std::string, double> step_seconds;
  std::string step;
  Clock::time_point step_start;
  vantorel::pipeline::Stages stages = vantorel::pipeline::default_stages();
  auto close = [&](Clock::time_point now) {
    if (!step.empty()) step_seconds[step] += std::chrono::duration<double>(now - step_start).count();
  };
  stages.on_step = [&](std::string_view name) {
    const auto now = Clock::now();
    close(now);
    step = name;
    step_start = now;
  };
  for (auto _ : state) {
    try {
      vantorel::pipeline::convert(input, out.path(), options, stages);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      break;
    }
    close(Clock::now());
    step.clear();
  }
  for (const auto& [name, seconds] : step_seconds) {
    state.counters[name + " ms"] = benchmark::Counter(1000.0 * seconds / static_cast<double>(state.iterations()));
  }
}

void BM_ConvertSample(benchmark::State& state) {
  convert_with_steps(state, vantorel::test_support::source_dir() / "examples/arm/arm.step");
}
BENCHMARK(BM_ConvertSample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Convert200Parts(benchmark::State& state) {
  vantorel::test_support::TempDir tmp;
  std::vector<vantorel::mesh::TriMesh> boxes;
  for (int i = 0; i < 200; ++i) {
    boxes.push_back(vantorel::test_support::box_mesh(vantorel::mesh::Vec3(0.05, 0.03, 0.03),
                                                     vantorel::mesh::Vec3(0.05 * i, 0.0, 0.0)));
  }
  std::vector<vantorel::mesh::NamedMesh> named;
  for (int i = 0; i < 200; ++i) named.push_back({"part_" + std::to_string(i), &boxes[static_cast<std::size_t>(i)], {}});
  const fs::path input = tmp.path() / "chain200.glb";
  vantorel::mesh::export_glb(named, input);
  convert_with_steps(state, input);
}
BENCHMARK(BM_Convert200Parts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
