// The simulator formats of a 50-part assembly of 1,000,000 triangles (closed
// cylinders of 20,000 triangles and 10,002 vertices each, hinged in a chain
// up to 10 m from the origin, one loop joint), mass properties excluded (a
// constant routine stands in). SDF: the model text and the 50 visual STL
// files it writes ("sdf_fresh"), or the model alone when the URDF build has
// already written them ("sdf_reusing"). USD: the whole text stage with every
// triangle. "bytes" is what one export writes.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/export/export.h"
#include "vantorel/validate/usd_read.h"

namespace {

namespace fs = std::filesystem;
using vantorel::models::AssemblyPart;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;
using vantorel::models::Vec3;
namespace exporters = vantorel::exporters;
namespace fixtures = vantorel::test_support;

constexpr int kParts = 50;
constexpr int kSegments = 5000;  // 4 x segments triangles per part
constexpr double kPitch = 0.2;   // m between hinges

struct Assembly {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
  std::vector<JointPrediction> loops;
};

const Assembly& assembly() {
  static const Assembly a = [] {
    Assembly out;
    const auto cylinder = fixtures::cylinder_mesh(0.05, 0.18, kSegments);
    for (int i = 0; i < kParts; ++i) {
      const std::string name = "part_" + std::to_string(i);
      const Vec3 centre(0.0, 0.0, kPitch * i + 0.1);
      out.parts.push_back(fixtures::make_part(
          name, fixtures::transformed(cylinder, Eigen::Isometry3d(Eigen::Translation3d(centre)))));
      out.parts.back().mesh.color = vantorel::models::Rgba{0.5, 0.5, 0.5, 1.0};
      if (i == 0) continue;
      JointPrediction j{.parent = "part_" + std::to_string(i - 1), .child = name, .kind = JointKind::REVOLUTE};
      j.axis = i % 2 ? Vec3::UnitY() : Vec3(1.0, 1.0, 0.0);
      j.origin_xyz = Vec3(0.0, 0.0, kPitch * i);
      out.joints.push_back(j);
    }
    JointPrediction loop{.parent = "part_0", .child = "part_49", .kind = JointKind::SPHERICAL};
    loop.origin_xyz = Vec3(0.0, 0.0, kPitch * 49);
    out.loops.push_back(loop);
    return out;
  }();
  return a;
}

vantorel::inertia::MassProperties constant_mass(const vantorel::models::PartMesh&) {
  return {.mass = 1.0,
          .com = Vec3::Zero(),
          .inertia = vantorel::engine::InertiaTensor({.ixx = 1e-3, .iyy = 1e-3, .izz = 1e-3, .ixy = 1e-4}),
          .volume = 1e-3,
          .watertight = true,
          .method = "mirtich"};
}

std::uintmax_t folder_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

void BM_ExportSdf(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  fixtures::TempDir tmp;
  std::vector<AssemblyPart> parts = assembly().parts;
  exporters::export_sdf("bench", parts, assembly().joints, tmp.path() / "meshes", tmp.path() / "bench.sdf",
                        assembly().loops, constant_mass);
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      for (auto& p : parts) p.mesh.visual_path.reset();
      state.ResumeTiming();
    }
    exporters::export_sdf("bench", parts, assembly().joints, tmp.path() / "meshes", tmp.path() / "bench.sdf",
                          assembly().loops, constant_mass);
  }
  state.counters["bytes"] = static_cast<double>(fresh ? folder_bytes(tmp.path()) : fs::file_size(tmp.path() / "bench.sdf"));
}
BENCHMARK(BM_ExportSdf)->ArgName("fresh")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_ExportUsd(benchmark::State& state) {
  fixtures::TempDir tmp;
  const fs::path out = tmp.path() / "bench.usd";
  for (auto _ : state) {
    exporters::export_usd("bench", assembly().parts, assembly().joints, out, assembly().loops, constant_mass);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_ExportUsd)->Unit(benchmark::kMillisecond);

void BM_ReadUsd(benchmark::State& state) {
  fixtures::TempDir tmp;
  const fs::path out = tmp.path() / "bench.usd";
  exporters::export_usd("bench", assembly().parts, assembly().joints, out, assembly().loops, constant_mass);
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::validate::read_usda_file(out));
  state.counters["bytes"] = static_cast<double>(fs::file_size(out));
}
BENCHMARK(BM_ReadUsd)->Unit(benchmark::kMillisecond);

}  // namespace
