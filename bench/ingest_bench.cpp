// Ingestion of a 200-part GLB scene of one million triangles, modelled in
// millimetres: the front door (load, normalise, filter, name) against the
// mesh core's bare scene load of the same file; the same spheres, and a
// chain of cubes, as one binary STL; and the peak memory of ingestion and
// joint inference against the size of the parts' meshes.
// The floor and stray searches every load makes, over thousands of parts.
// Then the 1000-part folded chain's load, on one core and on every core, and
// the worker's read of it by our own reader against the importer's.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "assemblies.h"
#include "peak_memory.h"
#include "vantorel/ingest/dedupe.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/ingest/naming.h"
#include "vantorel/ingest/normalize.h"
#include "vantorel/ingest/strays.h"
#include "vantorel/joints/inference.h"
#include "vantorel/mesh/reader_worker.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/mesh/scene_read.h"
#include "vantorel/util/json.h"
#include "vantorel/util/parallel.h"

namespace {

namespace fs = std::filesystem;
using vantorel::mesh::TriMesh;
using vantorel::mesh::Vec3;

constexpr int kParts = 200;
constexpr int kSlices = 50;  // 2 * 50 * 50 = 5000 triangles per part
constexpr int kRings = 50;

// A closed UV sphere: two poles and kRings rings of kSlices vertices.
TriMesh uv_sphere(double radius, const Vec3& center) {
  TriMesh m;
  m.vertices.resize(2 + kRings * kSlices, 3);
  m.vertices.row(0) = (center + Vec3(0, 0, radius)).transpose();
  m.vertices.row(1) = (center - Vec3(0, 0, radius)).transpose();
  for (int r = 0; r < kRings; ++r) {
    const double theta = M_PI * (r + 1) / (kRings + 1);
    for (int s = 0; s < kSlices; ++s) {
      const double phi = 2 * M_PI * s / kSlices;
      const Vec3 p(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      m.vertices.row(2 + r * kSlices + s) = (center + radius * p).transpose();
    }
  }
  const auto at = [](int r, int s) { return std::int64_t{2 + r * kSlices + (s % kSlices)}; };
  m.faces.resize(2 * kSlices * kRings, 3);
  Eigen::Index f = 0;
  for (int s = 0; s < kSlices; ++s) {
    m.faces.row(f++) << 0, at(0, s), at(0, s + 1);
    m.faces.row(f++) << 1, at(kRings - 1, s + 1), at(kRings - 1, s);
  }
  for (int r = 0; r + 1 < kRings; ++r) {
    for (int s = 0; s < kSlices; ++s) {
      m.faces.row(f++) << at(r, s), at(r + 1, s), at(r + 1, s + 1);
      m.faces.row(f++) << at(r, s), at(r + 1, s + 1), at(r, s + 1);
    }
  }
  return m;
}

std::vector<TriMesh> spheres() {
  std::vector<TriMesh> meshes;
  for (int i = 0; i < kParts; ++i) meshes.push_back(uv_sphere(20.0, Vec3(50.0 * (i % 20), 50.0 * (i / 20), 0.0)));
  return meshes;
}

// Written once per process.
const fs::path& scene_file() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / "vantorel_ingest_bench_200_parts.glb";
    const std::vector<TriMesh> meshes = spheres();
    std::vector<vantorel::mesh::NamedMesh> named;
    for (int i = 0; i < kParts; ++i) named.push_back({"Link " + std::to_string(i % 50), &meshes[i], std::nullopt});
    vantorel::mesh::export_glb(named, p);
    return p;
  }();
  return path;
}

// The same spheres as one binary STL (a triangle soup).
const fs::path& stl_file() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / "vantorel_ingest_bench_200_parts.stl";
    vantorel::mesh::export_stl(vantorel::mesh::concatenate(spheres()), p);
    return p;
  }();
  return path;
}

// The 200-cube folded chain as one binary STL: the touching cubes' contact
// faces fall out of the split as debris.
const fs::path& chain_stl_file() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / "vantorel_ingest_bench_chain_200.stl";
    std::vector<TriMesh> meshes;
    for (const auto& part : bench_shapes::box_chain(200)) meshes.push_back(vantorel::mesh::part_trimesh(part.mesh));
    vantorel::mesh::export_stl(vantorel::mesh::concatenate(meshes), p);
    return p;
  }();
  return path;
}

const fs::path& stl_case(std::int64_t which) { return which == 0 ? stl_file() : chain_stl_file(); }

void BM_BareSceneLoad(benchmark::State& state) {
  const fs::path& path = scene_file();
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::mesh::load_scene(path));
}
BENCHMARK(BM_BareSceneLoad)->Unit(benchmark::kMillisecond);

void BM_LoadAssembly(benchmark::State& state) {
  const fs::path& path = scene_file();
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::ingest::load_assembly(path));
}
BENCHMARK(BM_LoadAssembly)->Unit(benchmark::kMillisecond);

void BM_LoadNormalizeClean(benchmark::State& state) {
  namespace ingest = vantorel::ingest;
  const fs::path& path = scene_file();
  for (auto _ : state) {
    auto parts = ingest::load_assembly(path);
    benchmark::DoNotOptimize(ingest::normalize_assembly(parts));
    auto unique = ingest::drop_coincident_duplicates(std::move(parts));
    auto solid = ingest::drop_degenerate_solids(std::move(unique.kept));
    benchmark::DoNotOptimize(ingest::summarize_part_names(solid.kept));
    state.counters["parts"] = static_cast<double>(solid.kept.size());
  }
}
BENCHMARK(BM_LoadNormalizeClean)->Unit(benchmark::kMillisecond);

// Thousands of copies of one fastener, every part with the same counts: the
// coincident-copies check over as many parts as the argument, half of them
// repeats of another.
void BM_DropCoincidentDuplicates(benchmark::State& state) {
  namespace ingest = vantorel::ingest;
  const auto n = static_cast<int>(state.range(0));
  std::vector<vantorel::models::AssemblyPart> parts(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int place = i / 2;  // each place twice
    const double x = 0.01 * (place % 100);
    const double y = 0.01 * (place / 100);
    auto& p = parts[static_cast<std::size_t>(i)];
    p.mesh.name = "bolt_" + std::to_string(i);
    p.mesh.vertices.resize(4, 3);
    p.mesh.vertices << x, y, 0, x + 0.005, y, 0, x, y + 0.005, 0, x, y, 0.005;
    vantorel::models::Faces f(4, 3);
    f << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
    p.mesh.faces = f;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = parts;
    state.ResumeTiming();
    const auto result = ingest::drop_coincident_duplicates(std::move(copy));
    state.counters["dropped"] = static_cast<double>(result.dropped.size());
  }
}
BENCHMARK(BM_DropCoincidentDuplicates)->Arg(8000)->Unit(benchmark::kMillisecond);

// The searches every load makes for parts that are no part of the robot, over
// as many parts as the argument: a grid of small bodies on a floor slab four
// times their width, with one stray a million metres out. The floor and the
// stray are left out; each search must stay linear in the parts (a pass over
// every other part per part paid millions of box merges at this size).
void BM_StraysAndFloor(benchmark::State& state) {
  namespace ingest = vantorel::ingest;
  const auto n = static_cast<int>(state.range(0));
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::vector<vantorel::models::AssemblyPart> parts(static_cast<std::size_t>(n) + 2);
  vantorel::models::Faces tetra(4, 3);
  tetra << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  for (int i = 0; i < n; ++i) {
    const double x = 0.01 * (i % side);
    const double y = 0.01 * (i / side);
    auto& p = parts[static_cast<std::size_t>(i)];
    p.mesh.name = "body_" + std::to_string(i);
    p.mesh.vertices.resize(4, 3);
    p.mesh.vertices << x, y, 0, x + 0.008, y, 0, x, y + 0.008, 0, x, y, 0.008;
    p.mesh.faces = tetra;
  }
  const double width = 0.01 * side;
  auto& floor = parts[static_cast<std::size_t>(n)];
  floor.mesh.name = "ground_plane";
  floor.mesh.vertices.resize(4, 3);
  floor.mesh.vertices << -1.5 * width, -1.5 * width, -0.002, 2.5 * width, -1.5 * width, -0.002, -1.5 * width,
      2.5 * width, -0.002, -1.5 * width, -1.5 * width, 0.0;
  floor.mesh.faces = tetra;
  auto& stray = parts[static_cast<std::size_t>(n) + 1];
  stray.mesh.name = "stray";
  stray.mesh.vertices = parts[0].mesh.vertices.array() + 1e6;
  stray.mesh.faces = tetra;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = parts;
    std::vector<vantorel::Json> dropped;
    state.ResumeTiming();
    const auto kept = ingest::without_floor(ingest::without_strays(std::move(copy), &dropped), &dropped);
    state.counters["left_out"] = static_cast<double>(dropped.size());
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_StraysAndFloor)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond);

// A rack of as many thin shelves as the argument, 3 mm apart over one small
// motor, held by two side walls listed last: every shelf spans the motor, so
// the search for two slabs a part bridges meets them all (a pass over every
// pair of shelves per part took 23 s at 2,000).
void BM_FloorRack(benchmark::State& state) {
  namespace ingest = vantorel::ingest;
  const auto n = static_cast<int>(state.range(0));
  const auto box = [](const std::string& name, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
    vantorel::models::AssemblyPart p;
    p.mesh.name = name;
    p.mesh.vertices.resize(8, 3);
    for (int c = 0; c < 8; ++c) {
      for (int k = 0; k < 3; ++k) p.mesh.vertices(c, k) = ((c >> k) & 1) != 0 ? hi[k] : lo[k];
    }
    vantorel::models::Faces f(12, 3);
    f << 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5;
    p.mesh.faces = f;
    return p;
  };
  std::vector<vantorel::models::AssemblyPart> parts;
  parts.push_back(box("motor", {-0.02, -0.02, -0.04}, {0.02, 0.02, 0.0}));
  for (int i = 0; i < n; ++i) {
    const double z = 0.003 * (i + 1);
    parts.push_back(box("shelf_" + std::to_string(i), {-0.3, -0.3, z}, {0.3, 0.3, z + 0.001}));
  }
  const double top = 0.003 * (n + 1) + 0.001;
  parts.push_back(box("wall_0", {-0.301, -0.3, 0.003}, {-0.3, 0.3, top}));
  parts.push_back(box("wall_1", {0.3, -0.3, 0.003}, {0.301, 0.3, top}));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = parts;
    std::vector<vantorel::Json> dropped;
    state.ResumeTiming();
    const auto kept = ingest::without_floor(std::move(copy), &dropped);
    state.counters["left_out"] = static_cast<double>(dropped.size());
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_FloorRack)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The 1000-part folded chain (2M triangles) the whole-process timings
// convert, written once per process.
const fs::path& chain_file() {
  static const fs::path path = [] {
    const fs::path p = fs::temp_directory_path() / "vantorel_ingest_bench_chain_1000.glb";
    const auto parts = bench_shapes::box_chain(1000);
    std::vector<TriMesh> meshes;
    for (const auto& part : parts) meshes.push_back(vantorel::mesh::part_trimesh(part.mesh));
    std::vector<vantorel::mesh::NamedMesh> named;
    for (std::size_t i = 0; i < parts.size(); ++i) named.push_back({parts[i].mesh.name, &meshes[i], std::nullopt});
    vantorel::mesh::export_glb(named, p);
    return p;
  }();
  return path;
}

// Loading the chain: argument 0 the bare scene load, 1 the front door; then
// the thread cap (0: every core).
void BM_LoadChain(benchmark::State& state) {
  const fs::path& path = chain_file();
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(vantorel::mesh::load_scene(path));
    } else {
      benchmark::DoNotOptimize(vantorel::ingest::load_assembly(path));
    }
  }
}
BENCHMARK(BM_LoadChain)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker's read of the chain, in this process: argument 0 our own
// reader of plain binary glTF, 1 the importer; then the thread cap (0:
// every core). Counters: the reply's size.
void BM_ReadChainReply(benchmark::State& state) {
  class Sink : public vantorel::mesh::ReplySink {
   public:
    char* reserve(std::size_t total) override {
      bytes.resize(total);
      return bytes.data();
    }
    std::string bytes;
  };
  const fs::path& path = chain_file();
  const vantorel::mesh::ReaderLimits limits;
  const vantorel::Json request{{"path", fs::absolute(path).string()},
                               {"max_zip_entry_mb", limits.max_zip_entry_mb},
                               {"max_polygon_corners", limits.max_polygon_corners},
                               {"max_node_depth", limits.max_node_depth}};
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  Sink sink;
  std::size_t size = 0;
  for (auto _ : state) {
    if (state.range(0) == 0) {
      const std::optional<std::size_t> plain = vantorel::mesh::read_plain_glb_reply(request, sink);
      if (!plain) {
        state.SkipWithError("the chain was left to the importer");
        break;
      }
      size = *plain;
    } else {
      size = vantorel::mesh::read_assimp_scene_reply(request, sink);
    }
    benchmark::DoNotOptimize(sink.bytes.data());
  }
  // A read that failed fast would pass for a quick one.
  if (!sink.bytes.empty()) {
    const vantorel::mesh::ReplyReader reply(sink.bytes);
    const vantorel::Json& head = reply.head();
    if (const auto error = head.find("error"); error != head.end() && !error->is_null()) {
      state.SkipWithError("the read failed");
    }
  }
  state.counters["reply_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_ReadChainReply)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// One binary STL through the front door: welded as it is read, split into
// its connected pieces, debris checked. Argument 0: the 200 spheres (a
// million triangles), 1: the 200-cube chain; then the thread cap (0: every
// core). Counters: the load's own peak resident memory over the parts' mesh
// data, and the parts.
void BM_LoadStl(benchmark::State& state) {
  const fs::path& path = stl_case(state.range(0));
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  double ratio = 0.0;
  std::size_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = bench_memory::start_peak();
    state.ResumeTiming();
    const auto parts = vantorel::ingest::load_assembly(path);
    state.PauseTiming();
    double mesh_bytes = 0.0;
    for (const auto& part : parts) {
      mesh_bytes += 8.0 * static_cast<double>(part.mesh.vertices.size() + part.mesh.faces->size());
    }
    ratio = bench_memory::peak_since(before) / mesh_bytes;
    count = parts.size();
    state.ResumeTiming();
  }
  state.counters["load_peak_over_mesh"] = ratio;
  state.counters["parts"] = static_cast<double>(count);
}
BENCHMARK(BM_LoadStl)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Peak resident memory of loading, normalising, filtering and inferring
// joints, over the parts' own mesh data (vertex and face arrays as loaded):
// the process's high-water mark is reset after freed memory went back to
// the system, so the figure is what this work adds. The reader worker's
// own memory is its process's, capped by its limit, and not counted.
// Argument 0: the 200-part GLB, 1: the same spheres as one binary STL, 2:
// the 200-cube chain as one binary STL.
void BM_LoadInferPeakMemory(benchmark::State& state) {
  namespace ingest = vantorel::ingest;
  const fs::path& path = state.range(0) == 0 ? scene_file() : stl_case(state.range(0) - 1);
  double ratio = 0.0;
  double peak_mb = 0.0;
  double mesh_mb = 0.0;
  for (auto _ : state) {
    const double before = bench_memory::start_peak();
    double mesh_bytes = 0.0;
    {
      auto parts = ingest::load_assembly(path);
      ingest::normalize_assembly(parts);
      auto solid = ingest::drop_degenerate_solids(ingest::drop_coincident_duplicates(std::move(parts)).kept).kept;
      for (const auto& part : solid) {
        mesh_bytes += 8.0 * static_cast<double>(part.mesh.vertices.size() + part.mesh.faces->size());
      }
      std::vector<vantorel::models::JointPrediction> loops;
      benchmark::DoNotOptimize(vantorel::joints::infer_joints(solid, nullptr, &loops));
    }
    const double peak = bench_memory::peak_since(before);
    ratio = peak / mesh_bytes;
    peak_mb = peak / 1048576.0;
    mesh_mb = mesh_bytes / 1048576.0;
  }
  state.counters["peak_mb"] = peak_mb;
  state.counters["mesh_mb"] = mesh_mb;
  state.counters["peak_over_mesh"] = ratio;
}
BENCHMARK(BM_LoadInferPeakMemory)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
