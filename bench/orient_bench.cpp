// Orientation and grounding of an assembly of 50 parts holding one million
// vertices in all: the driver's up-axis sources (long axis over the 40,000
// vertex sample, the axis-aligned test over every vertex), the rotation and
// the grounding translation.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include "vantorel/orient/orient.h"
#include "vantorel/orient/ground.h"
#include "vantorel/orient/long_axis.h"

namespace {

using vantorel::models::AssemblyPart;
using vantorel::models::JointPrediction;
using vantorel::models::Vec3;
namespace orient = vantorel::orient;

// A tilted tower of parts, each a cloud of 20,000 points.
std::vector<AssemblyPart> tower() {
  std::vector<AssemblyPart> parts;
  const Eigen::Matrix3d tilt = Eigen::AngleAxisd(0.3, Vec3(1, 1, 0).normalized()).toRotationMatrix();
  for (int p = 0; p < 50; ++p) {
    AssemblyPart part;
    part.mesh.name = "p" + std::to_string(p);
    part.mesh.vertices.resize(20000, 3);
    for (Eigen::Index i = 0; i < 20000; ++i) {
      const double t = static_cast<double>(i) / 20000.0;
      part.mesh.vertices.row(i) = (tilt * Vec3(0.1 * std::cos(97.0 * t), 0.1 * std::sin(89.0 * t), 0.2 * p + 0.2 * t))
                                      .transpose();
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

void BM_PrincipalLongAxis(benchmark::State& state) {
  const auto parts = tower();
  for (auto _ : state) benchmark::DoNotOptimize(orient::principal_long_axis(parts));
}
BENCHMARK(BM_PrincipalLongAxis)->Unit(benchmark::kMillisecond);

void BM_AssemblyAxisAligned(benchmark::State& state) {
  const auto parts = tower();
  for (auto _ : state) benchmark::DoNotOptimize(orient::assembly_axis_aligned(parts));
}
BENCHMARK(BM_AssemblyAxisAligned)->Unit(benchmark::kMillisecond);

void BM_OrientAndGround(benchmark::State& state) {
  const auto original = tower();
  for (auto _ : state) {
    state.PauseTiming();
    auto parts = original;
    std::vector<JointPrediction> joints;
    state.ResumeTiming();
    benchmark::DoNotOptimize(orient::orient_assembly(parts, joints));
    benchmark::DoNotOptimize(orient::ground_assembly(parts, joints));
  }
}
BENCHMARK(BM_OrientAndGround)->Unit(benchmark::kMillisecond);

}  // namespace
