// The joint stage's per-part passes on the 1000-part folded chain of the
// whole-process timings (2M triangles): the rotor families' signatures, the
// twins' shapes, the merge of rigid groups with estimated masses, the axis
// priors' identification, the stance's surfaces and vertex sample, and the
// input scene's GLB. Each runs its parts on the shared pool; the one-core
// figure is the same binary under `taskset -c N`.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assemblies.h"
#include "vantorel/features/contact_tree.h"
#include "vantorel/ingest/segment/scene_file.h"
#include "vantorel/joints/consolidate.h"
#include "vantorel/joints/inference.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/joints/twins.h"
#include "vantorel/library/axis_priors.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/orient/long_axis.h"
#include "vantorel/orient/stance.h"

namespace {

namespace models = vantorel::models;
using models::AssemblyPart;
using models::JointKind;
using models::JointPrediction;

constexpr int kParts = 1000;

// At the size the conversion sees it: the generated file is read as inches.
const std::vector<AssemblyPart>& chain() {
  static const std::vector<AssemblyPart> parts = [] {
    std::vector<AssemblyPart> cubes = bench_shapes::box_chain(kParts);
    for (AssemblyPart& p : cubes) p.mesh.vertices *= 0.0254;
    return cubes;
  }();
  return parts;
}

// Each cube hung from the one before; every third joint a hinge along the
// chain, the others rigid, so merged links are two or three cubes.
std::vector<JointPrediction> chain_joints(const char* fixed_source) {
  const auto& parts = chain();
  std::vector<JointPrediction> joints;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    JointPrediction j;
    j.parent = parts[i - 1].mesh.name;
    j.child = parts[i].mesh.name;
    j.kind = i % 3 == 0 ? JointKind::REVOLUTE : JointKind::FIXED;
    if (j.kind == JointKind::REVOLUTE) j.axis = models::Vec3::UnitZ();
    j.source = j.kind == JointKind::FIXED ? fixed_source : "geometric:local-circularity";
    j.confidence = 0.7;
    joints.push_back(std::move(j));
  }
  return joints;
}

void BM_ChainRotorLayout(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::joints::detect_rotor_layout(chain()));
}
BENCHMARK(BM_ChainRotorLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainTwinGroups(benchmark::State& state) {
  const auto& parts = chain();
  const vantorel::mesh::MeshRefs meshes = vantorel::joints::part_meshes(parts);
  std::vector<vantorel::features::ContactEdge> edges;
  for (int i = 1; i < kParts; ++i) {
    vantorel::features::ContactEdge e;
    e.parent_index = i - 1;
    e.child_index = i;
    edges.push_back(e);
  }
  for (auto _ : state) {
    // A fresh scope each round: the shapes are measured, not recalled.
    const vantorel::mesh::MeasureScope measures;
    benchmark::DoNotOptimize(vantorel::joints::twin_groups(meshes, edges));
  }
}
BENCHMARK(BM_ChainTwinGroups)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainConsolidateEstimatedMasses(benchmark::State& state) {
  const auto joints = chain_joints("fastener:fixed");
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::joints::consolidate_rigid_groups(chain(), joints));
}
BENCHMARK(BM_ChainConsolidateEstimatedMasses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainAxisPriors(benchmark::State& state) {
  const auto joints = chain_joints("geometric:fixed-default");
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::library::apply_axis_priors(chain(), joints));
}
BENCHMARK(BM_ChainAxisPriors)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainStance(benchmark::State& state) {
  const auto joints = chain_joints("geometric:fixed-default");
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::orient::find_stance(chain(), joints, std::nullopt));
}
BENCHMARK(BM_ChainStance)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainVertexSample(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::orient::all_vertices(chain()));
}
BENCHMARK(BM_ChainVertexSample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChainSceneFile(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vantorel-chain-scene-" + std::to_string(::getpid()) + ".glb");
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::ingest::segment::write_parts_as_scene(chain(), path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ChainSceneFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
