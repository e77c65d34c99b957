// The rooted joint tree and the loop remapping on generated joint sets: a
// chain of N parts that already is a tree (the fast path: one pass to check
// it), the same chain with every joint listed from child to parent and one
// extra joint per ten parts closing a loop (the rebuild: pair duels, a
// sorted Kruskal forest and a breadth-first orientation), and the remapping
// of the cut joints onto links of ten parts each. Reports the time per part;
// all three stay close to linear.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vantorel/pipeline/derive_remap.h"
#include "vantorel/pipeline/derive_tree.h"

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

}  // namespace
