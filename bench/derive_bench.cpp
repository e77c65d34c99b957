// The rooted joint tree and the loop remapping on generated joint sets: a
// chain of N parts that already is a tree (the fast path: one pass to check
// it), the same chain with every joint listed from child to parent and one
// extra joint per ten parts closing a loop (the rebuild: pair duels, a
// sorted Kruskal forest and a breadth-first orientation), and the remapping
// of the cut joints onto links of ten parts each. Reports the time per part;
// all three stay close to linear. Then the warnings for loose parts joined
// to a robot. Then the whole stage on each shared robot,
// with the share of catalogue identification in it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "test_support/robot_scene.h"
#include "test_support/test_support.h"
#include "test_support/meshes.h"
#include "vantorel/features/contact_tree.h"
#include "vantorel/ingest/loader.h"
#include "vantorel/joints/inference.h"
#include "vantorel/joints/twins.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/derive_remap.h"
#include "vantorel/pipeline/shared/derive_tree.h"
#include "vantorel/util/parallel.h"

namespace {

using vantorel::models::AssemblyPart;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;

std::string part_name(int i) { return "part_" + std::to_string(i); }

std::vector<AssemblyPart> chain_parts(int n) {
  std::vector<AssemblyPart> parts(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) parts[static_cast<std::size_t>(i)].mesh.name = part_name(i);
  return parts;
}

JointPrediction chain_joint(int parent, int child, JointKind kind, double confidence) {
  JointPrediction j;
  j.parent = part_name(parent);
  j.child = part_name(child);
  j.kind = kind;
  j.confidence = confidence;
  return j;
}

std::vector<JointPrediction> valid_chain(int n) {
  std::vector<JointPrediction> joints;
  for (int i = 1; i < n; ++i) joints.push_back(chain_joint(i - 1, i, JointKind::REVOLUTE, 0.8));
  return joints;
}

// Reversed chain joints plus one weak loop-closing joint per ten parts.
std::vector<JointPrediction> looped_chain(int n) {
  std::vector<JointPrediction> joints;
  for (int i = 1; i < n; ++i) {
    joints.push_back(chain_joint(i, i - 1, i % 3 ? JointKind::REVOLUTE : JointKind::FIXED, 0.5 + (i % 7) * 0.05));
  }
  for (int i = 10; i < n; i += 10) joints.push_back(chain_joint(i - 10, i, JointKind::PRISMATIC, 0.1));
  return joints;
}

// One tree step per iteration on the joints `make(n)` gives.
void run_tree(benchmark::State& state, std::vector<JointPrediction> (*make)(int)) {
  const int n = static_cast<int>(state.range(0));
  const auto parts = chain_parts(n);
  const auto joints = make(n);
  for (auto _ : state) {
    auto result = vantorel::pipeline::enforce_spanning_tree(parts, joints);
    benchmark::DoNotOptimize(result.tree.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TreeFastPath(benchmark::State& state) { run_tree(state, valid_chain); }
BENCHMARK(BM_TreeFastPath)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

void BM_TreeRebuild(benchmark::State& state) { run_tree(state, looped_chain); }
BENCHMARK(BM_TreeRebuild)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

void BM_RemapLoops(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto tree = vantorel::pipeline::enforce_spanning_tree(chain_parts(n), looped_chain(n));
  // Links of ten raw parts each.
  std::vector<AssemblyPart> links;
  for (int i = 0; i < n; i += 10) {
    AssemblyPart link;
    link.mesh.name = "link_" + std::to_string(i / 10);
    for (int k = i; k < i + 10 && k < n; ++k) link.mesh.merged_from.push_back(part_name(k));
    links.push_back(std::move(link));
  }
  for (auto _ : state) {
    auto loops = tree.cut;
    auto kept = vantorel::pipeline::remap_loop_joints(loops, links, {});
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RemapLoops)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);

// The two part-pair loops of the tree and of twin pooling on n separate
// parts: the groups of contact-free boxes joined into one tree (Boruvka
// rounds over box gaps; second argument 0: a grid, 1: a tower of plates
// stacked along z, each across the same x and y), and the twin groups of n
// same-shaped children of one base. The joins grow faster than n (the grid
// sweeps past the parts of a slab), the twins about as n.
void BM_JoinSeparateParts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool tower = state.range(1) == 1;
  std::vector<vantorel::features::PartShape> shapes(static_cast<std::size_t>(n));
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
  for (int k = 0; k < n; ++k) {
    auto& s = shapes[static_cast<std::size_t>(k)];
    if (tower) {
      s.box_min = vantorel::models::Vec3(0.0, 0.0, 0.05 * k);
      s.box_max = s.box_min + vantorel::models::Vec3(0.3, 0.3, 0.03);
    } else {
      s.box_min = vantorel::models::Vec3(k % side, (k / side) % side, k / (side * side)) * 0.05;
      s.box_max = s.box_min + vantorel::models::Vec3(0.03, 0.03, 0.03);
    }
    s.centroid = (s.box_min + s.box_max) / 2.0;
    s.bbox_volume = (s.box_max - s.box_min).prod();
  }
  for (auto _ : state) {
    vantorel::features::Graph span(n);
    vantorel::features::join_groups(span, shapes);
    benchmark::DoNotOptimize(span.num_edges());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_JoinSeparateParts)
    ->ArgsProduct({{500, 2000, 8000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_TwinGroupsOfSameParts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<vantorel::mesh::TriMesh> meshes = {vantorel::test_support::box_mesh(vantorel::mesh::Vec3(1, 1, 0.02))};
  std::vector<vantorel::features::ContactEdge> edges;
  for (int k = 0; k < n; ++k) {
    vantorel::mesh::TriMesh child = vantorel::test_support::box_mesh(vantorel::mesh::Vec3(0.01, 0.02, 0.03));
    const vantorel::models::Vec3 at(0.001 * k, 0.0, 0.03);
    child.vertices.rowwise() += at.transpose();
    meshes.push_back(std::move(child));
    edges.push_back({0, k + 1, at, 0.0});
  }
  const vantorel::mesh::MeshRefs refs(meshes);
  for (auto _ : state) {
    const vantorel::mesh::MeasureScope scope;
    auto groups = vantorel::joints::twin_groups(refs, edges);
    benchmark::DoNotOptimize(groups.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_TwinGroupsOfSameParts)->RangeMultiplier(4)->Range(500, 8000)->Unit(benchmark::kMillisecond);

// The warnings that groups of parts touching nowhere were joined, as a
// conversion writes them, for n loose parts (small boxes a row apart) hung
// on a robot of m touching parts (second argument) whose base is a dense
// mesh of 20k vertices: every loose part a join and a line. Each group's
// names and each part's box should be made once, not once a join.
void BM_GroupJoinWarnings(benchmark::State& state) {
  namespace features = vantorel::features;
  const int loose = static_cast<int>(state.range(0));
  const int robot = static_cast<int>(state.range(1));
  std::vector<AssemblyPart> parts;
  std::vector<features::ContactEdge> edges;
  AssemblyPart base;
  base.mesh.name = part_name(0);
  base.mesh.vertices = Eigen::MatrixX3d::Random(20000, 3);
  parts.push_back(std::move(base));
  for (int k = 1; k < robot; ++k) {
    AssemblyPart link;
    link.mesh.name = part_name(k);
    link.mesh.vertices = vantorel::test_support::box_mesh(vantorel::mesh::Vec3(0.1, 0.1, 0.1),
                                                          vantorel::mesh::Vec3(0.0, 0.0, 1.0 + 0.1 * k))
                             .vertices;
    parts.push_back(std::move(link));
    edges.push_back({k - 1, k, vantorel::models::Vec3::Zero(), 0.0});
  }
  const double orphan = std::numeric_limits<double>::infinity();
  for (int k = 0; k < loose; ++k) {
    AssemblyPart screw;
    screw.mesh.name = "loose_screw_" + std::to_string(k);
    screw.mesh.vertices = vantorel::test_support::box_mesh(vantorel::mesh::Vec3(0.01, 0.01, 0.02),
                                                           vantorel::mesh::Vec3(2.0 + 0.05 * k, 0.0, 0.0))
                              .vertices;
    edges.push_back({k % std::max(robot, 1), static_cast<int>(parts.size()), vantorel::models::Vec3::Zero(), orphan});
    parts.push_back(std::move(screw));
  }
  const std::vector<bool> declared(edges.size(), false);
  for (auto _ : state) {
    const auto joins = vantorel::joints::group_joins(parts, edges, edges, declared);
    std::size_t bytes = 0;
    for (const auto& join : joins.joins) bytes += vantorel::pipeline::group_join_note(joins, join).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["joins"] = loose;
}
BENCHMARK(BM_GroupJoinWarnings)->ArgsProduct({{2000}, {1, 400}})->Unit(benchmark::kMillisecond);

// Joint derivation of each shared robot (its links saved as one GLB scene at
// the rest pose, loaded as a conversion loads it) inside a conversion's
// measure scope, with the share of the catalogue passes (standard parts,
// actuator axes, servo limits) as the counter "identify_share". Arguments:
// the robot's index among the shared descriptions, then the thread cap (0:
// every core). Skipped without the shared data.
void BM_DeriveSharedRobot(benchmark::State& state) {
  const auto shared = vantorel::test_support::shared_data_dir();
  if (!shared) {
    state.SkipWithError("no shared robots beside the checkout");
    return;
  }
  static vantorel::test_support::TempDir tmp;
  static const auto samples = vantorel::test_support::robot_glbs(*shared / "robots", tmp.path());
  const auto index = static_cast<std::size_t>(state.range(0));
  if (index >= samples.size()) {
    state.SkipWithError("fewer shared robots");
    return;
  }
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  const auto& glb = samples[index].glb;
  using Clock = std::chrono::steady_clock;
  double identify_seconds = 0.0;
  double total_seconds = 0.0;
  vantorel::pipeline::DeriveOps ops = vantorel::pipeline::default_derive_ops();
  for (auto* op : {&ops.apply_library, &ops.apply_axis_priors, &ops.apply_servo_limits}) {
    *op = [inner = *op, &identify_seconds](const auto& parts, auto joints, const auto& catalog) {
      const auto start = Clock::now();
      auto out = inner(parts, std::move(joints), catalog);
      identify_seconds += std::chrono::duration<double>(Clock::now() - start).count();
      return out;
    };
  }
  vantorel::pipeline::PipelineOptions options;
  for (auto _ : state) {
    state.PauseTiming();
    auto parts = vantorel::ingest::load_assembly(glb);
    state.ResumeTiming();
    const auto start = Clock::now();
    const vantorel::mesh::MeasureScope scope;
    vantorel::pipeline::Joints loops;
    benchmark::DoNotOptimize(vantorel::pipeline::prepare_parts_and_joints(
        glb, std::move(parts), options, {.loops = &loops, .output_dir = tmp.path()}, ops));
    total_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.SetLabel(samples[index].urdf.filename().string());
  state.counters["identify_share"] = total_seconds > 0.0 ? identify_seconds / total_seconds : 0.0;
}
BENCHMARK(BM_DeriveSharedRobot)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 16, 1), {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
