// Robot assembly and URDF writing of a 200-link serial chain whose parts are
// closed meshes of 5,000 triangles: every link gets its visual file, a
// collision box, its mass properties and a revolute joint. "per_link" is the
// time per link; writing the mesh files alone is the expected floor.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support/shape_fixtures.h"
#include "test_support/test_support.h"
#include "vantorel/assemble/build_robot.h"
#include "vantorel/mesh/scene_io.h"

namespace {

namespace fs = std::filesystem;
using vantorel::models::AssemblyPart;
using vantorel::models::JointKind;
using vantorel::models::JointPrediction;
using vantorel::models::Vec3;
namespace assemble = vantorel::assemble;
namespace fixtures = vantorel::test_support;

constexpr int kLinks = 200;
constexpr double kPitch = 0.12;  // m between hinges

struct Chain {
  std::vector<AssemblyPart> parts;
  std::vector<JointPrediction> joints;
};

// Cylinders of 1,250 segments (5,000 triangles) stacked along Z, each hinged
// to the one below at their meeting point.
Chain chain() {
  Chain c;
  const auto cylinder = fixtures::cylinder_mesh(0.03, 0.1, 1250);
  for (int i = 0; i < kLinks; ++i) {
    const std::string name = "link_" + std::to_string(i);
    const Vec3 centre(0.0, 0.0, kPitch * i + 0.05);
    c.parts.push_back(
        fixtures::make_part(name, fixtures::transformed(cylinder, Eigen::Isometry3d(Eigen::Translation3d(centre)))));
    c.parts.back().mesh.collision_primitives = {{.shape = "cylinder", .dims = {0.03, 0.1}, .xyz = centre}};
    c.parts.back().mesh.color = vantorel::models::Rgba{0.5, 0.5, 0.5, 1.0};
    if (i == 0) continue;
    JointPrediction j{.parent = "link_" + std::to_string(i - 1), .child = name, .kind = JointKind::REVOLUTE};
    j.axis = i % 2 ? Vec3::UnitY() : Vec3::UnitX();
    j.origin_xyz = Vec3(0.0, 0.0, kPitch * i);
    c.joints.push_back(j);
  }
  return c;
}

void set_per_link(benchmark::State& state) {
  state.counters["per_link"] =
      benchmark::Counter(kLinks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// build_robot with its stand-in mass properties, then the URDF text.
void BM_AssembleChain(benchmark::State& state) {
  Chain c = chain();
  const fixtures::TempDir tmp;
  for (auto _ : state) {
    const auto rb = assemble::build_robot("chain", c.parts, c.joints, tmp.path() / "meshes");
    benchmark::DoNotOptimize(rb.export_urdf());
  }
  set_per_link(state);
}
BENCHMARK(BM_AssembleChain)->Unit(benchmark::kMillisecond);

// The same with mass properties given for free: assembly and file writing only.
void BM_AssembleChainKnownMass(benchmark::State& state) {
  Chain c = chain();
  const fixtures::TempDir tmp;
  assemble::Services services = assemble::default_services();
  services.mass_properties = [](const vantorel::models::PartMesh&) {
    return assemble::LinkMass{.mass = 1.0,
                              .inertia = vantorel::engine::InertiaTensor({.ixx = 1e-3, .iyy = 1e-3, .izz = 1e-3})};
  };
  for (auto _ : state) {
    const auto rb = assemble::build_robot("chain", c.parts, c.joints, tmp.path() / "meshes", {}, services);
    benchmark::DoNotOptimize(rb.export_urdf());
  }
  set_per_link(state);
}
BENCHMARK(BM_AssembleChainKnownMass)->Unit(benchmark::kMillisecond);

// The floor: the visual files alone.
void BM_WriteChainMeshes(benchmark::State& state) {
  const Chain c = chain();
  const fixtures::TempDir tmp;
  fs::create_directories(tmp.path() / "meshes");
  for (auto _ : state) {
    for (const auto& part : c.parts) {
      vantorel::mesh::export_stl({part.mesh.vertices, *part.mesh.faces},
                                 tmp.path() / "meshes" / (part.mesh.name + "_visual.stl"));
    }
  }
  set_per_link(state);
}
BENCHMARK(BM_WriteChainMeshes)->Unit(benchmark::kMillisecond);

}  // namespace
