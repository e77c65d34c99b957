// Hardware demotion and consolidation on large assemblies: merging 2,000
// parts of 1,000 vertices into 1,000 links, absorbing 800 fasteners into 200
// hosts, and the bolt-pattern test of 1,000 joints between parts of 40 bores.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vantorel/joints/consolidate.h"
#include "vantorel/joints/hardware_demotion.h"
#include "vantorel/joints/multibolt.h"

namespace {

namespace joints = vantorel::joints;
namespace models = vantorel::models;

models::AssemblyPart block(const std::string& name, double x, int n_vertices) {
  models::AssemblyPart p;
  p.mesh.name = name;
  p.mesh.vertices = models::Vertices::Random(n_vertices, 3) * 0.01;
  p.mesh.vertices.col(0).array() += x;
  p.mesh.faces = models::Faces(n_vertices - 2, 3);
  for (int f = 0; f < n_vertices - 2; ++f) p.mesh.faces->row(f) << f, f + 1, f + 2;
  p.mesh.mass = 0.1;
  return p;
}

models::JointPrediction joint(const std::string& parent, const std::string& child, models::JointKind kind,
                              const std::string& source) {
  models::JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.axis = models::Vec3::UnitZ();
  j.source = source;
  return j;
}

void BM_ConsolidateRigidGroups(benchmark::State& state) {
  constexpr int kParts = 2000;
  joints::Parts parts;
  joints::Joints js;
  for (int i = 0; i < kParts; ++i) {
    parts.push_back(block("p" + std::to_string(i), i * 0.05, 1000));
    if (i == 0) continue;
    const auto prev = "p" + std::to_string(i - 1);
    js.push_back(i % 2 ? joint(prev, parts.back().mesh.name, models::JointKind::FIXED, "fastener:fixed")
                       : joint(prev, parts.back().mesh.name, models::JointKind::REVOLUTE, "brep:coaxial-pair"));
  }
  for (auto _ : state) benchmark::DoNotOptimize(joints::consolidate_rigid_groups(parts, js));
  state.SetItemsProcessed(state.iterations() * kParts);
}
BENCHMARK(BM_ConsolidateRigidGroups)->Unit(benchmark::kMillisecond);

void BM_AbsorbFasteners(benchmark::State& state) {
  joints::Parts parts;
  for (int i = 0; i < 1000; ++i) {
    parts.push_back(block(i % 5 ? "M3 screw " + std::to_string(i) : "plate " + std::to_string(i), i * 0.01, 200));
  }
  for (auto _ : state) benchmark::DoNotOptimize(joints::absorb_fasteners(parts));
  state.SetItemsProcessed(state.iterations() * 800);
}
BENCHMARK(BM_AbsorbFasteners)->Unit(benchmark::kMillisecond);

void BM_MultiboltDemotion(benchmark::State& state) {
  constexpr int kParts = 1001;
  joints::Parts parts;
  joints::Joints js;
  for (int i = 0; i < kParts; ++i) {
    auto p = block("part " + std::to_string(i), i * 0.2, 8);
    models::BRepFeatures brep;
    for (int b = 0; b < 40; ++b) {
      brep.cylinders.push_back({models::Vec3(i * 0.2 + b * 0.004, 0, 0), models::Vec3::UnitZ(), 0.002, 1e-5});
    }
    p.mesh.brep = brep;
    parts.push_back(std::move(p));
    if (i) js.push_back(joint(parts[i - 1].mesh.name, parts[i].mesh.name, models::JointKind::REVOLUTE,
                              "brep:coaxial-pair"));
  }
  for (auto _ : state) benchmark::DoNotOptimize(joints::demote_multibolt_rigid(parts, js));
  state.SetItemsProcessed(state.iterations() * (kParts - 1));
}
BENCHMARK(BM_MultiboltDemotion)->Unit(benchmark::kMillisecond);

}  // namespace
