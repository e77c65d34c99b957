// The archetype schema's hot paths: the class-text match over the shipped
// library (every phrase scored per call), the gestalt ratio on long texts,
// robot classification of a large assembly, and the serial repair of a star.

#include <benchmark/benchmark.h>

#include <string>

#include "vantorel/schema/apply.h"
#include "vantorel/schema/archetypes.h"
#include "vantorel/schema/chain_templates.h"
#include "vantorel/schema/classify.h"
#include "vantorel/util/gestalt.h"

namespace {

using namespace vantorel;

void BM_MatchArchetype(benchmark::State& state) {
  schema::load_archetypes();  // the first read is not what a conversion pays
  for (auto _ : state) benchmark::DoNotOptimize(schema::match_archetype("6-axis collaborative manipulator arm"));
}
BENCHMARK(BM_MatchArchetype);

void BM_GestaltRatio(benchmark::State& state) {
  std::u32string a, b;
  while (a.size() < static_cast<std::size_t>(state.range(0))) a += U"the robot arm moves its shoulder and elbow ";
  while (b.size() < static_cast<std::size_t>(state.range(0))) b += U"a lazy dog sleeps under the robot arm, still ";
  for (auto _ : state) benchmark::DoNotOptimize(util::gestalt_ratio(a, b));
}
BENCHMARK(BM_GestaltRatio)->Arg(64)->Arg(256)->Arg(1024);

joints::Joints star(int n) {
  const char* names[] = {"base_link", "shoulder_link", "upper_arm_link", "forearm_link", "wrist_1_link"};
  joints::Joints out;
  for (int i = 0; i < n; ++i) {
    models::JointPrediction j;
    j.parent = "hub";
    j.child = std::string(names[i % 5]) + "_" + std::to_string(i);
    j.kind = models::JointKind::REVOLUTE;
    out.push_back(j);
  }
  return out;
}

void BM_ClassifyAssembly(benchmark::State& state) {
  const joints::Joints joints = star(static_cast<int>(state.range(0)));
  joints::Parts parts(joints.size());
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i].mesh.name = joints[i].child;
  for (auto _ : state) benchmark::DoNotOptimize(schema::classify_from_parts_and_joints(parts, joints, "robot arm"));
}
BENCHMARK(BM_ClassifyAssembly)->Arg(50)->Arg(1000);

void BM_ApplyAndRepairArm(benchmark::State& state) {
  const auto arm = schema::get_archetype("serial_arm_6dof");
  if (!arm) {
    state.SkipWithError("no shipped serial arm archetype");
    return;
  }
  const joints::Joints joints = star(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto [applied, report] = schema::apply_archetype({}, joints, *arm, {}, nullptr);
    benchmark::DoNotOptimize(schema::repair_serial_topology({}, std::move(applied), *arm));
  }
}
BENCHMARK(BM_ApplyAndRepairArm)->Arg(10)->Arg(200);

}  // namespace
