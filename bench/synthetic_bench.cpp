#include <benchmark/benchmark.h>

#include <string>

#include "vantorel/synthetic/assemblies.h"
#include "vantorel/synthetic/robot.h"
#include "vantorel/synthetic/urdf_text.h"

namespace {

// One synthetic robot drawn and written as URDF text (the dataset command's
// work per robot, without the file system).
void BM_SyntheticRobotText(benchmark::State& state) {
  vantorel::synthetic::PyRandom rng(0);
  int i = 0;
  for (auto _ : state) {
    const auto robot = vantorel::synthetic::generate_robot(rng, "synth_" + std::to_string(i++));
    benchmark::DoNotOptimize(vantorel::synthetic::robot_to_urdf(robot));
  }
}
BENCHMARK(BM_SyntheticRobotText);

// One labelled assembly (what the segmentation driver asks for per record).
void BM_LabeledAssembly(benchmark::State& state) {
  std::uint64_t seed = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::synthetic::generate_labeled_assembly(seed++));
}
BENCHMARK(BM_LabeledAssembly);

}  // namespace
