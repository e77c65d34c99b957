#include <benchmark/benchmark.h>

#include "vantorel/corpus/training/build_graphs.h"
#include "vantorel/mesh/trimesh.h"

namespace {

using vantorel::models::Vec3;
namespace training = vantorel::corpus::training;

// A serial chain of `n` boxes of 12 triangles, each a revolute joint away
// from the last: the per-robot graph build without file reading.
vantorel::benchmark::RobotSample chain(int n) {
  vantorel::benchmark::RobotSample sample;
  sample.name = "chain";
  for (int i = 0; i < n; ++i) {
    vantorel::models::AssemblyPart part;
    part.mesh.name = "link" + std::to_string(i);
    vantorel::models::Vertices v(8, 3);
    for (int c = 0; c < 8; ++c) {
      v.row(c) << ((c & 1) ? 0.1 : 0.0), ((c & 2) ? 0.1 : 0.0), 0.3 * i + ((c & 4) ? 0.25 : 0.0);
    }
    vantorel::models::Faces f(12, 3);
    f << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
    part.mesh.vertices = v;
    part.mesh.faces = f;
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
