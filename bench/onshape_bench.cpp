// Onshape ingestion after the fetch: the assembly model and its translation
// into parts and joints on a generated assembly of a few thousand parts (a
// binary tree of revolute mates, a small box per part, masses given), and a
// downloaded binary STL of one million triangles read and welded in memory.

#include <benchmark/benchmark.h>

#include "shapes.h"
#include "test_support/meshes.h"
#include "test_support/onshape_documents.h"
#include "vantorel/ingest/onshape/loading.h"
#include "vantorel/ingest/onshape/parts_joints.h"
#include "vantorel/mesh/scene_io.h"

namespace {

using vantorel::Json;
namespace onshape = vantorel::ingest::onshape;

Json tree_assembly(int parts) {
  vantorel::test_support::OnshapeDocumentBuilder doc;
  for (int i = 0; i < parts; ++i) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = 0.1 * i;
    doc.part("I" + std::to_string(i), "Part " + std::to_string(i) + " <1>", pose);
    if (i > 0) doc.mate("dof_j" + std::to_string(i), "REVOLUTE", "I" + std::to_string(i), "I" + std::to_string((i - 1) / 2));
  }
  return doc.assembly();
}

void BM_OnshapeModelAndTranslation(benchmark::State& state) {
  const Json assembly = tree_assembly(static_cast<int>(state.range(0)));
  const vantorel::mesh::TriMesh box = vantorel::test_support::box_mesh();
  const onshape::MeshLoader mesh_loader = [&](const Json&) { return std::optional(box); };
  const onshape::MassLoader mass_loader = [](const Json&) { return std::optional(0.5); };
  for (auto _ : state) {
    const onshape::OnshapeAssembly model(assembly);
    const onshape::PartsAndJoints out = onshape::build_parts_and_joints(model, mesh_loader, mass_loader);
    benchmark::DoNotOptimize(out.joints.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OnshapeModelAndTranslation)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_OnshapeStlBytes(benchmark::State& state) {
  // 12 * 289^2 = 1,002,252 triangles.
  const std::string bytes =
      vantorel::mesh::stl_bytes(bench_shapes::grid_cube(vantorel::models::Vec3::Zero(), 289, 289, 1.0));
  for (auto _ : state) {
    const std::optional<vantorel::mesh::TriMesh> mesh = onshape::mesh_from_stl_bytes(bytes);
    benchmark::DoNotOptimize(mesh->faces.rows());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_OnshapeStlBytes)->Unit(benchmark::kMillisecond);

}  // namespace
