// The second opinion's pictures: two assembly views plus the contact sheet
// of an assembly of 20 and of 200 tori (9,216 triangles each, so the face
// cap of 1,200 per part applies), every part the child of a revolute joint.
// Counters: parts, PNG bytes of the views and of the sheet.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "test_support/shape_fixtures.h"
#include "vantorel/vlm/prompt.h"
#include "vantorel/vlm/render.h"

namespace {

using vantorel::joints::Joints;
using vantorel::joints::Parts;

struct Assembly {
  Parts parts;
  Joints joints;
};

Assembly tori(int count) {
  const auto torus = vantorel::test_support::torus_mesh(0.1, 0.03, 96, 48);
  Assembly a;
  for (int i = 0; i < count; ++i) {
    vantorel::models::AssemblyPart p;
    p.mesh.name = "link_" + std::to_string(i);
    p.mesh.vertices = torus.vertices;
    p.mesh.vertices.rowwise() += Eigen::RowVector3d(0.3 * (i % 10), 0.3 * (i / 10), 0.05 * i);
    p.mesh.faces = torus.faces;
    a.parts.push_back(std::move(p));
    if (i == 0) continue;
    vantorel::models::JointPrediction j;
    j.parent = "link_" + std::to_string(i - 1);
    j.child = a.parts.back().mesh.name;
    j.kind = vantorel::models::JointKind::REVOLUTE;
    j.axis = vantorel::models::Vec3(0, 0, 1);
    j.origin_xyz = a.parts.back().mesh.vertices.colwise().mean().transpose();
    j.confidence = 0.9;
    a.joints.push_back(std::move(j));
  }
  return a;
}

void BM_VlmViewsAndSheet(benchmark::State& state) {
  const Assembly a = tori(static_cast<int>(state.range(0)));
  const auto cands = vantorel::vlm::candidate_joints(a.joints);
  std::size_t view_bytes = 0, sheet_bytes = 0;
  for (auto _ : state) {
    const auto views = vantorel::vlm::render_assembly_views(a.parts, a.joints, 2);
    const auto sheet = vantorel::vlm::render_candidate_sheet(a.parts, a.joints, cands);
    if (views.size() != 2 || !sheet) state.SkipWithError("no picture");
    view_bytes = views.empty() ? 0 : views[0].size() + views.back().size();
    sheet_bytes = sheet ? sheet->size() : 0;
    benchmark::DoNotOptimize(views.data());
  }
  state.counters["parts"] = static_cast<double>(a.parts.size());
  state.counters["view_bytes"] = static_cast<double>(view_bytes);
  state.counters["sheet_bytes"] = static_cast<double>(sheet_bytes);
}
BENCHMARK(BM_VlmViewsAndSheet)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
