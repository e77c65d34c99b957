// The rigid-group pass over an assembly's contacts (seams, near seams,
// shells) on generated per-body scenes: rows of cubes (about 500 triangles
// each, every face a patch of its own, so every face edge is open) a hair
// apart, each with a thin cover lying on its top. The contact graph and its
// readings are found once; the time is the pass alone, reported per part.
// The grid of open-edge vertices and the box test before any surface query
// keep the growth modest, not flat: about 80 us a part at 100 parts, 120 to
// 140 us at 1,000 (the seams' sorted lists and the shell's surface queries
// grow with the count).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "shapes.h"
#include "vantorel/features/contact.h"
#include "vantorel/features/contact_reading.h"
#include "vantorel/features/rigid_groups.h"

namespace {

using vantorel::mesh::TriMesh;
using vantorel::models::Vec3;

// `count` parts: cubes in rows of 10 along x, 0.02 apart, rows 2 units
// apart in y and z, every second part the cover of the cube before it.
std::vector<TriMesh> cubes_with_covers(int count) {
  std::vector<TriMesh> meshes;
  const int cubes = (count + 1) / 2;
  const int rows = (cubes + 9) / 10;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(rows))));
  for (int k = 0; k < cubes && static_cast<int>(meshes.size()) < count; ++k) {
    const int row = k / 10;
    const Vec3 c(1.02 * (k % 10), 2.0 * (row % side), 2.0 * (row / side));
    meshes.push_back(bench_shapes::grid_cube(c));
    if (static_cast<int>(meshes.size()) == count) break;
    // A 0.8 x 0.8 x 0.02 plate 1 mm above the cube's top face.
    TriMesh cover = bench_shapes::grid_cube(Vec3::Zero(), 7, 6, 0.8);
    cover.vertices.col(2) *= 0.025;
    cover.vertices.rowwise() += (c + Vec3(0, 0, 0.511)).transpose();
    meshes.push_back(std::move(cover));
  }
  return meshes;
}

void BM_RigidGroups(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::vector<TriMesh> meshes = cubes_with_covers(count);
  const vantorel::mesh::MeshRefs refs(meshes);
  const double tol = vantorel::features::contact_tolerance(refs);
  vantorel::features::Graph graph = vantorel::features::contact_graph(refs, tol);
  vantorel::features::read_contacts_by_shape(graph, refs, tol);
  int groups = 0;
  for (auto _ : state) {
    vantorel::features::Graph marked = graph;
    const std::vector<int> labels = vantorel::features::mark_rigid_groups(marked, refs, tol);
    groups = labels.empty() ? 0 : 1 + *std::max_element(labels.begin(), labels.end());
    benchmark::DoNotOptimize(marked);
  }
  state.counters["groups"] = groups;
  state.counters["contacts"] = static_cast<double>(graph.num_edges());
  // Seconds per part (shown inverted: time for one part).
  state.counters["per_part"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

BENCHMARK(BM_RigidGroups)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
