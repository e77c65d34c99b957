#include <benchmark/benchmark.h>

#include "test_support/vehicles.h"
#include "vantorel/corpus/training/build_graphs.h"

namespace {

using vantorel::models::Vec3;
namespace training = vantorel::corpus::training;
namespace ts = vantorel::test_support;

// A serial chain of `n` boxes of 12 triangles, each a revolute joint away
// from the last: the per-robot graph build without file reading.
vantorel::benchmark::RobotSample chain(int n) {
  vantorel::benchmark::RobotSample sample;
  sample.name = "chain";
  for (int i = 0; i < n; ++i) {
    const vantorel::models::AssemblyPart part =
        ts::box_part("link" + std::to_string(i), {0.1, 0.1, 0.25}, {0.05, 0.05, 0.3 * i + 0.125});
    sample.parts.push_back(part);
    if (i > 0) {
      sample.gt_joints.push_back({.parent = "link" + std::to_string(i - 1), .child = part.mesh.name,
                                  .joint_type = "revolute", .world_axis = Vec3::UnitZ(), .actuated = true});
    }
  }
  return sample;
}

void BM_GraphBuildPerRobot(benchmark::State& state) {
  const auto sample = chain(static_cast<int>(state.range(0)));
  const auto meshes = training::part_meshes(sample.parts);
  for (auto _ : state) benchmark::DoNotOptimize(training::robot_graph(sample, meshes, 0));
}
BENCHMARK(BM_GraphBuildPerRobot)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
