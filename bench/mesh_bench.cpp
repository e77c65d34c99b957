// The mesh core on a generated 1M-triangle binary STL: four disjoint tori of
// 250k triangles each, written as a triangle soup the way CAD exports are.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <benchmark/benchmark.h>

#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/kdtree.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/proximity.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"

namespace {

namespace mesh = vantorel::mesh;
using mesh::Index;

mesh::TriMesh torus(Index nu, Index nv, double major, double minor, const mesh::Vec3& center) {
  mesh::TriMesh m;
  m.vertices.resize(nu * nv, 3);
  m.faces.resize(2 * nu * nv, 3);
  for (Index i = 0; i < nu; ++i) {
    const double u = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(nu);
    for (Index j = 0; j < nv; ++j) {
      const double v = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(nv);
      const double r = major + minor * std::cos(v);
      m.vertices.row(i * nv + j) << center.x() + r * std::cos(u), center.y() + r * std::sin(u),
          center.z() + minor * std::sin(v);
      const Index a = i * nv + j;
      const Index b = ((i + 1) % nu) * nv + j;
      const Index c = ((i + 1) % nu) * nv + (j + 1) % nv;
      const Index d = i * nv + (j + 1) % nv;
      m.faces.row(2 * a) << a, b, c;
      m.faces.row(2 * a + 1) << a, c, d;
    }
  }
  return m;
}

const std::filesystem::path& stl_path() {
  static const std::filesystem::path path = [] {
    std::vector<mesh::TriMesh> tori;
    for (int k = 0; k < 4; ++k) tori.push_back(torus(500, 250, 0.1, 0.03, mesh::Vec3(0.3 * k, 0, 0)));
    const auto p = std::filesystem::temp_directory_path() / "vantorel_mesh_bench_1m.stl";
    mesh::export_stl(mesh::concatenate(tori), p);
    return p;
  }();
  return path;
}

// The same four tori as a GLB scene, one named node each.
const std::filesystem::path& glb_path() {
  static const std::filesystem::path path = [] {
    std::vector<mesh::TriMesh> tori;
    for (int k = 0; k < 4; ++k) tori.push_back(torus(500, 250, 0.1, 0.03, mesh::Vec3(0.3 * k, 0, 0)));
    std::vector<mesh::NamedMesh> named;
    for (int k = 0; k < 4; ++k) named.push_back({"torus" + std::to_string(k), &tori[k], std::nullopt});
    const auto p = std::filesystem::temp_directory_path() / "vantorel_mesh_bench_1m.glb";
    mesh::export_glb(named, p);
    return p;
  }();
  return path;
}

const mesh::TriMesh& soup() {
  static const mesh::TriMesh m = mesh::load_mesh(stl_path());
  return m;
}

const mesh::TriMesh& welded() {
  static const mesh::TriMesh m = [] {
    mesh::TriMesh w = soup();
    mesh::process(w);
    return w;
  }();
  return m;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Peak resident memory of the process in MB since the last reset.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Our load (through the warm reader worker) against Assimp's bare ReadFile
// of the same file in this process, both timed in every iteration so the
// ratio compares like with like. Argument 0: the 1M-triangle STL, 1: the
// same as a GLB. Starting a worker is timed on its own in BM_StartUp.
void BM_LoadVsAssimpReadFile(benchmark::State& state) {
  const std::string path = (state.range(0) == 0 ? stl_path() : glb_path()).string();
  mesh::load_mesh(path);
  double read = 0.0;
  double load = 0.0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      Assimp::Importer importer;
      benchmark::DoNotOptimize(importer.ReadFile(path, 0));
    }
    read += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(mesh::load_mesh(path));
    load += seconds_since(t0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["assimp_ms"] = 1e3 * read / n;
  state.counters["load_ms"] = 1e3 * load / n;
  state.counters["ratio"] = load / read;
}
BENCHMARK(BM_LoadVsAssimpReadFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// Start-up to exit of a program that links libvantorel (reader_fuzz asked
// for no mutants: arg 0) beside the reader worker's (which exits at once
// without its socket: arg 1), which opens Assimp and OpenCASCADE only as
// modules, on the first read that needs each.
void BM_StartUp(benchmark::State& state) {
  const std::filesystem::path here = mesh::reader_worker_path().parent_path();
  const std::string program =
      state.range(0) == 0 ? (here.parent_path() / "bench" / "reader_fuzz").string() : mesh::reader_worker_path().string();
  const std::string command = state.range(0) == 0 ? program + " 0 >/dev/null 2>&1" : program + " 3<&- >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  }
}
BENCHMARK(BM_StartUp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// Load and weld, with the peak memory it took beside the size of one copy of
// the welded-from vertex data (3M vertices as doubles).
void BM_WeldedLoad(benchmark::State& state) {
  const std::filesystem::path& path = stl_path();
  double peak = 0.0;
  for (auto _ : state) {
    reset_peak_rss();
    const double before = peak_rss_mb();
    mesh::TriMesh m = mesh::load_mesh(path);
    mesh::process(m);
    benchmark::DoNotOptimize(m.vertices.data());
    peak = std::max(peak, peak_rss_mb() - before);
  }
  state.counters["peak_extra_MB"] = peak;
  state.counters["soup_vertices_MB"] = 3e6 * 24 / (1024.0 * 1024.0);
}
BENCHMARK(BM_WeldedLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Weld(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    mesh::TriMesh m = soup();
    state.ResumeTiming();
    mesh::merge_vertices(m);
    benchmark::DoNotOptimize(m.vertices.data());
  }
}
BENCHMARK(BM_Weld)->Unit(benchmark::kMillisecond);

void BM_Components(benchmark::State& state) {
  const mesh::TriMesh& m = welded();
  for (auto _ : state) benchmark::DoNotOptimize(mesh::face_components(m));
}
BENCHMARK(BM_Components)->Unit(benchmark::kMillisecond);

void BM_Watertight(benchmark::State& state) {
  const mesh::TriMesh& m = welded();
  for (auto _ : state) benchmark::DoNotOptimize(mesh::is_watertight(m));
}
BENCHMARK(BM_Watertight)->Unit(benchmark::kMillisecond);

void BM_MassProperties(benchmark::State& state) {
  const mesh::TriMesh& m = welded();
  for (auto _ : state) benchmark::DoNotOptimize(mesh::mass_properties(m));
}
BENCHMARK(BM_MassProperties)->Unit(benchmark::kMillisecond);

void BM_Hull(benchmark::State& state) {
  const mesh::TriMesh& m = welded();
  for (auto _ : state) benchmark::DoNotOptimize(mesh::convex_hull(m));
}
BENCHMARK(BM_Hull)->Unit(benchmark::kMillisecond);

// The small hulls a decomposition measures its candidate cuts by: an evenly
// strided subset of one torus's vertices (its inner ring inside the hull),
// by qhull (second argument 0) and by the quickhull that only measures (1).
void BM_SmallHull(benchmark::State& state) {
  const mesh::TriMesh& m = welded();
  const auto n = static_cast<Index>(state.range(0));
  const Index one_torus = m.num_vertices() / 4;
  std::vector<mesh::Vec3> list;
  for (Index i = 0; i < n; ++i) list.push_back(m.vertices.row(i * one_torus / n).transpose());
  const mesh::Points rows = mesh::points_of(list);
  for (auto _ : state) {
    if (state.range(1) == 0) {
      benchmark::DoNotOptimize(mesh::convex_hull(rows));
    } else {
      benchmark::DoNotOptimize(mesh::quick_hull(list));
    }
  }
  state.SetLabel(state.range(1) == 0 ? "qhull" : "quick_hull");
}
BENCHMARK(BM_SmallHull)->ArgsProduct({{69, 128, 2700}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_Sample10k(benchmark::State& state) {
  const mesh::TriMesh& m = welded();
  for (auto _ : state) benchmark::DoNotOptimize(mesh::sample_surface(m, 10000, 0));
}
BENCHMARK(BM_Sample10k)->Unit(benchmark::kMillisecond);

mesh::Points query_points(Index n) {
  const mesh::SurfaceSample s = mesh::sample_surface(welded(), n, 1);
  mesh::Points q = s.points;
  for (Index i = 0; i < n; ++i) q(i, 2) += (i % 2 == 0 ? 0.001 : -0.001);
  return q;
}

void BM_BvhBuild(benchmark::State& state) {
  const mesh::TriMesh& m = welded();
  for (auto _ : state) benchmark::DoNotOptimize(mesh::MeshBvh(m));
}
BENCHMARK(BM_BvhBuild)->Unit(benchmark::kMillisecond);

void BM_ClosestPoint10k(benchmark::State& state) {
  const mesh::MeshBvh bvh(welded());
  const mesh::Points q = query_points(10000);
  for (auto _ : state) benchmark::DoNotOptimize(bvh.closest_points(q));
}
BENCHMARK(BM_ClosestPoint10k)->Unit(benchmark::kMillisecond);

void BM_KdTreeNearest10k(benchmark::State& state) {
  const mesh::KdTree tree(welded().vertices);
  const mesh::Points q = query_points(10000);
  for (auto _ : state) benchmark::DoNotOptimize(tree.nearest_batch(q));
}
BENCHMARK(BM_KdTreeNearest10k)->Unit(benchmark::kMillisecond);

// A scene of as many separate tetrahedra as the argument, each its own
// named node: the glTF document grows with the part count, the buffers
// stay small.
void BM_ExportGlbManyParts(benchmark::State& state) {
  const auto n = static_cast<Index>(state.range(0));
  std::vector<mesh::TriMesh> parts(static_cast<std::size_t>(n));
  std::vector<mesh::NamedMesh> named;
  named.reserve(parts.size());
  for (Index i = 0; i < n; ++i) {
    mesh::TriMesh& t = parts[static_cast<std::size_t>(i)];
    const double x = 0.01 * static_cast<double>(i % 100);
    const double y = 0.01 * static_cast<double>(i / 100);
    t.vertices.resize(4, 3);
    t.vertices << x, y, 0, x + 0.005, y, 0, x, y + 0.005, 0, x, y, 0.005;
    t.faces.resize(4, 3);
    t.faces << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
    named.push_back({"part_" + std::to_string(i), &t, std::nullopt});
  }
  const auto path = std::filesystem::temp_directory_path() / "vantorel_mesh_bench_many.glb";
  for (auto _ : state) mesh::export_glb(named, path);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ExportGlbManyParts)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
