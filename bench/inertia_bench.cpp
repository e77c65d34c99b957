// Mass properties of a closed 1M-triangle mesh against one integral pass over
// its triangles; the voxel rung on a 200k-triangle open mesh; viewer IK on a
// 7-DOF chain, from a parsed chain and from the URDF file.

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "test_support/serial_arm.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/kinematics/viewer_ik.h"
#include "vantorel/mesh/measures.h"

namespace {

namespace inertia = vantorel::inertia;
namespace kinematics = vantorel::kinematics;
namespace mesh = vantorel::mesh;
namespace models = vantorel::models;
namespace test_support = vantorel::test_support;

models::PartMesh part_of(const mesh::TriMesh& m) {
  models::PartMesh p;
  p.name = "bench";
  p.vertices = m.vertices;
  p.faces = m.faces;
  return p;
}

// 12 * 289^2 = 1,002,252 triangles, closed.
const models::PartMesh& closed_part() {
  static const models::PartMesh part = part_of(test_support::subdivided_box_mesh({0.3, 0.2, 0.1}, 289));
  return part;
}

// 12 * 129^2 - 3 = 199,689 triangles: three neighbouring triangles cut out
// of a face leave a five-edge hole that hole filling leaves open, narrower
// than a voxel, so the grid still encloses the box.
const models::PartMesh& open_part() {
  static const models::PartMesh part = [] {
    const mesh::TriMesh box = test_support::subdivided_box_mesh({0.3, 0.2, 0.1}, 129);
    return part_of(mesh::TriMesh{box.vertices, box.faces.bottomRows(box.num_faces() - 3)});
  }();
  return part;
}

void BM_MassPropertiesClosed1M(benchmark::State& state) {
  const models::PartMesh& part = closed_part();
  for (auto _ : state) benchmark::DoNotOptimize(inertia::compute_mass_properties(part));
  if (inertia::compute_mass_properties(part).method != "mirtich") state.SkipWithError("not the exact rung");
  state.SetItemsProcessed(state.iterations() * part.num_triangles());
}
BENCHMARK(BM_MassPropertiesClosed1M)->Unit(benchmark::kMillisecond);

// The yardstick: one pass of the polyhedral integrals over the same triangles.
void BM_OneIntegralPass1M(benchmark::State& state) {
  const models::PartMesh& part = closed_part();
  const mesh::TriMesh m{part.vertices, *part.faces};
  for (auto _ : state) benchmark::DoNotOptimize(mesh::mass_properties_lenient(m));
  state.SetItemsProcessed(state.iterations() * part.num_triangles());
}
BENCHMARK(BM_OneIntegralPass1M)->Unit(benchmark::kMillisecond);

void BM_MassPropertiesOpen200k(benchmark::State& state) {
  const models::PartMesh& part = open_part();
  for (auto _ : state) benchmark::DoNotOptimize(inertia::compute_mass_properties(part));
  if (inertia::compute_mass_properties(part).method != "mirtich_voxelized") state.SkipWithError("not the voxel rung");
  state.SetItemsProcessed(state.iterations() * part.num_triangles());
}
BENCHMARK(BM_MassPropertiesOpen200k)->Unit(benchmark::kMillisecond);

void BM_IkSolve7Dof(benchmark::State& state) {
  const kinematics::IkChain arm(kinematics::read_urdf_chain(test_support::serial_arm_urdf(7)));
  const Eigen::Vector3d target = arm.tip_position({0.3, -0.5, 0.2, 1.0, -0.4, 0.6, 0.1});
  for (auto _ : state) benchmark::DoNotOptimize(arm.solve(target));
}
BENCHMARK(BM_IkSolve7Dof)->Unit(benchmark::kMicrosecond);

// What the web route pays: reading the URDF file and building the chain too.
void BM_SolveIkFromFile7Dof(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "vantorel_ik_bench_arm.urdf";
  std::ofstream(path) << test_support::serial_arm_urdf(7);
  const kinematics::IkChain arm(kinematics::read_urdf_chain(test_support::serial_arm_urdf(7)));
  const Eigen::Vector3d target = arm.tip_position({0.3, -0.5, 0.2, 1.0, -0.4, 0.6, 0.1});
  for (auto _ : state) benchmark::DoNotOptimize(kinematics::solve_ik(path, target));
  std::filesystem::remove(path);
}
BENCHMARK(BM_SolveIkFromFile7Dof)->Unit(benchmark::kMicrosecond);

}  // namespace
