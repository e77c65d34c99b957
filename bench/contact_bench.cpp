// Contact graph and kinematic tree of generated assemblies: rows of unit
// cubes (about 500 triangles each) touching their row neighbours, rows one
// unit apart, packed into a block so the assembly diagonal grows like the
// cube root of the part count. Reports the time per part: the box-gap
// prefilter and the per-part k-d trees keep it from growing with the count.
// Then the peak memory the contact graph adds over the meshes themselves:
// each part's contact cloud lives only while pairs that read it are in
// flight, so the figure stays flat as the count grows.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "peak_memory.h"
#include "shapes.h"
#include "vantorel/features/contact.h"
#include "vantorel/features/contact_graph.h"

namespace {

using vantorel::mesh::TriMesh;
using vantorel::models::Vec3;

struct Assembly {
  std::vector<vantorel::models::AssemblyPart> parts;
  std::vector<TriMesh> meshes;
};

// Rows of 10 touching cubes along x; rows 2 units apart in y and z.
Assembly block_of_rows(int count) {
  Assembly a;
  const int rows = (count + 9) / 10;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(rows))));
  for (int k = 0; k < count; ++k) {
    const int row = k / 10;
    const Vec3 c(k % 10, 2.0 * (row % side), 2.0 * (row / side));
    a.meshes.push_back(bench_shapes::grid_cube(c));
    vantorel::models::AssemblyPart p;
    p.mesh.name = "part_" + std::to_string(k);
    a.parts.push_back(std::move(p));
  }
  return a;
}

void BM_ContactTree(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const Assembly a = block_of_rows(count);
  for (auto _ : state) {
    auto tree = vantorel::features::build_contact_tree(a.parts, a.meshes, {.return_loops = true});
    benchmark::DoNotOptimize(tree);
  }
  // Seconds per part (shown inverted: time for one part).
  state.counters["per_part"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

BENCHMARK(BM_ContactTree)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContactGraphPeakMemory(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const Assembly a = block_of_rows(count);
  double mesh_bytes = 0.0;
  for (const TriMesh& m : a.meshes) {
    mesh_bytes += static_cast<double>(sizeof(double) * m.vertices.size() + sizeof(std::int64_t) * m.faces.size());
  }
  const double tol = vantorel::features::kDefaultRelTol * vantorel::features::bbox_diagonal(a.meshes);
  double peak = 0.0;
  for (auto _ : state) {
    const double start = bench_memory::start_peak();
    benchmark::DoNotOptimize(vantorel::features::contact_graph(a.meshes, tol));
    peak = bench_memory::peak_since(start);
  }
  state.counters["peak_mb"] = peak / 1048576.0;
  state.counters["peak_over_mesh"] = peak / mesh_bytes;
}

BENCHMARK(BM_ContactGraphPeakMemory)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A scene much wider than its parts: clusters of nine touching spheres of
// some 6,000 vertices each (a part's contact cloud is its sample and every
// vertex), the clusters far apart, so the tolerance (a share of the whole
// scene's diagonal) spans a cluster and every row of every pair in it finds
// its nearest neighbour within the search bound, as on a cell of several
// robots. The argument is the cluster count.
void BM_ContactGraphWideScene(benchmark::State& state) {
  std::vector<TriMesh> meshes;
  for (int c = 0; c < static_cast<int>(state.range(0)); ++c) {
    for (int k = 0; k < 9; ++k) {
      meshes.push_back(bench_shapes::sphere(Vec3(20.0 * c + (k % 3), k / 3, 0.0), 0.5, 64, 96));
    }
  }
  const double tol = vantorel::features::kDefaultRelTol * vantorel::features::bbox_diagonal(meshes);
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::features::contact_graph(meshes, tol));
  state.counters["tol"] = tol;
}

BENCHMARK(BM_ContactGraphWideScene)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cutting the loops of a square lattice of touching parts (side x side, each
// touching its four neighbours, the strongest tree one snake through it):
// every contact off the tree closes a loop, and the loops are as long as the
// rows, the worst case for the cut's walk along each loop.
void BM_LoopCuts(benchmark::State& state) {
  using vantorel::features::ContactReading;
  using vantorel::features::EdgeData;
  using vantorel::features::Graph;
  const auto side = static_cast<int>(state.range(0));
  Graph lattice(side * side);
  auto id = [side](int r, int c) { return r * side + c; };
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      // Rows strong, and only one end of each row strongly joined to the
      // next: the tree is one snake as deep as the lattice is large.
      const bool turn = (r % 2 == 0) ? c == side - 1 : c == 0;
      const double weak = 100.0 + static_cast<double>((r * 7919 + c * 104729) % 97);
      if (c + 1 < side) lattice.add_edge(id(r, c), id(r, c + 1), EdgeData{0.0, 1000.0, Vec3::Zero(), ContactReading::kTouch});
      if (r + 1 < side) {
        lattice.add_edge(id(r, c), id(r + 1, c), EdgeData{0.0, turn ? 1000.0 : weak, Vec3::Zero(), ContactReading::kTouch});
      }
    }
  }
  const Graph span = vantorel::features::tiered_spanning_tree(lattice);
  for (auto _ : state) {
    auto cut = vantorel::features::cut_loops_far_from_root(lattice, span, 0);
    benchmark::DoNotOptimize(cut);
  }
  state.counters["parts"] = static_cast<double>(side * side);
}

BENCHMARK(BM_LoopCuts)->Arg(10)->Arg(30)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

