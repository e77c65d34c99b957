// Joint inference on generated assemblies, timed per part so that growth
// beyond linear shows: a folded chain of touching boxes (about 2k triangles
// each), separate tetrahedra on a grid wide enough that no two touch (every part an
// orphan hung on the root), and a chain of overlapping spheres, where the
// contact tolerance (a share of the assembly's diagonal) reaches dozens of
// neighbours per sphere.

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "shapes.h"
#include "vantorel/joints/inference.h"
#include "vantorel/util/parallel.h"

namespace {

using vantorel::models::AssemblyPart;
using vantorel::models::Vec3;

AssemblyPart as_part(std::string name, const vantorel::mesh::TriMesh& m) {
  AssemblyPart p;
  p.mesh.name = std::move(name);
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  return p;
}

std::string numbered(const char* stem, int i) {
  std::string digits = std::to_string(i);
  return std::string(stem) + "_part_" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// Cells of a serpentine through a block: rows of 10 along x, every other row
// in y and every other layer in z, one connecting cell where the path turns.
// Consecutive cells touch; rows keep a gap of one cell from each other.
std::vector<Vec3> serpentine(int n) {
  std::vector<Vec3> cells;
  constexpr int kRow = 10;
  constexpr int kRowsPerLayer = 10;
  int x = 0;
  int dx = 1;
  int y = 0;
  int dy = 1;
  int z = 0;
  int row_in_layer = 0;
  int along = 0;
  while (static_cast<int>(cells.size()) < n) {
    cells.emplace_back(x, y, z);
    if (++along < kRow) {
      x += dx;
      continue;
    }
    along = 0;
    dx = -dx;
    if (++row_in_layer < kRowsPerLayer) {
      cells.emplace_back(x, y + dy, z);
      y += 2 * dy;
    } else {
      row_in_layer = 0;
      cells.emplace_back(x, y, z + 1);
      z += 2;
      dy = -dy;
    }
  }
  cells.resize(static_cast<std::size_t>(n));
  return cells;
}

// Boxes of side 1 (13 x 13 quads a face, 2028 triangles) face to face along
// a serpentine, so the assembly stays compact as it grows.
std::vector<AssemblyPart> box_chain(int n) {
  std::vector<AssemblyPart> parts;
  const auto cells = serpentine(n);
  for (int i = 0; i < n; ++i) {
    parts.push_back(as_part(numbered("chain", i), bench_shapes::grid_cube(cells[static_cast<std::size_t>(i)], 13, 13)));
  }
  return parts;
}

// Unit tetrahedra on a cubic grid of pitch 4: the gaps stay wider than the
// contact tolerance at every count measured here.
std::vector<AssemblyPart> separate_tetrahedra(int n) {
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < n; ++i) {
    const Vec3 corner(4.0 * (i % side), 4.0 * ((i / side) % side), 4.0 * (i / (side * side)));
    parts.push_back(as_part(numbered("tets", i), bench_shapes::tetrahedron(corner)));
  }
  return parts;
}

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
    auto joints = vantorel::joints::infer_joints(parts, nullptr, &loops);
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
BENCHMARK(BM_InferSeparateTetrahedra)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InferFlatTetrahedra)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_InferSphereChain)->ArgsProduct({{250, 500, 1000}, {0}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
