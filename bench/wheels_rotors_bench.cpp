// The wheel, rotor and servo passes of joint derivation on generated
// machines: wheel detection with drive pairing and re-parenting on a long
// rover of N axles (the revolution ratio and axle of every wheel, a greedy
// pairing quadratic in the wheels), rotor layout detection on a quadrotor
// (replicated groups and their stations), and servo contraction on a chain
// of N servo-driven links (one surface cloud per part, then box-gap-pruned
// nearest-part queries). Reports the time per wheel, per call and per servo.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "test_support/vehicles.h"
#include "vantorel/joints/rotors.h"
#include "vantorel/joints/servos.h"
#include "vantorel/joints/wheel_detection.h"

namespace {

using vantorel::models::AssemblyPart;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;
using vantorel::models::Vec3;
namespace ts = vantorel::test_support;

JointPrediction joint(const std::string& parent, const std::string& child, JointKind kind) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.axis = Vec3::UnitX();
  j.source = "geometric:whole-symmetry";
  return j;
}

void BM_DetectWheels(benchmark::State& state) {
  const int axles = static_cast<int>(state.range(0));
  std::vector<AssemblyPart> parts = {ts::box_part("chassis", {0.4 * axles, 0.4, 0.1}, {0.2 * axles, 0, 0.1})};
  std::vector<JointPrediction> joints;
  for (int i = 0; i < axles; ++i) {
    for (const double side : {1.0, -1.0}) {
      const std::string name = "wheel_" + std::to_string(i) + (side > 0 ? "_l" : "_r");
      parts.push_back(ts::wheel_part(name, {0.4 * i + 0.2, 0.21 * side, 0.1}, 0.1, 0.02));
      joints.push_back(joint("chassis", name, JointKind::REVOLUTE));
    }
  }
  for (auto _ : state) {
    auto [out, pairs] = vantorel::joints::detect_wheels(parts, joints, 2, Vec3::UnitZ());
    auto moved = vantorel::joints::reparent_off_wheels(parts, std::move(out));
    benchmark::DoNotOptimize(pairs);
    benchmark::DoNotOptimize(moved);
  }
  state.SetItemsProcessed(state.iterations() * 2 * axles);
}
BENCHMARK(BM_DetectWheels)->Arg(2)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_RotorLayout(benchmark::State& state) {
  const auto parts = ts::quadrotor_parts();
  for (auto _ : state) {
    auto layout = vantorel::joints::detect_rotor_layout(parts);
    benchmark::DoNotOptimize(layout);
  }
}
BENCHMARK(BM_RotorLayout)->Unit(benchmark::kMillisecond);

// N copies of the servo arm side by side, each its own servo.
void BM_ContractServos(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  for (int i = 0; i < n; ++i) {
    const std::string tag = "_" + std::to_string(i);
    for (auto p : ts::servo_arm_parts()) {
      p.mesh.vertices.col(1).array() += 0.1 * i;
      p.mesh.name += tag;
      parts.push_back(std::move(p));
    }
    joints.push_back(joint("servo_case" + tag, "servo_horn" + tag, JointKind::REVOLUTE));
  }
  for (auto _ : state) {
    auto out = vantorel::joints::contract_servos(parts, joints);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ContractServos)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
