// Monolith segmentation's hot paths: the model-free split of a fused shell,
// the cut-plane proposals' sweep of cross-sections, and the split of a
// painted mesh by its labels.

#include <benchmark/benchmark.h>

#include "test_support/fused_shapes.h"
#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/ingest/segment/boundary_paint.h"
#include "vantorel/ingest/segment/cut_proposals.h"
#include "vantorel/ingest/segment/segment.h"
#include "vantorel/util/parallel.h"

namespace {

namespace segment = vantorel::ingest::segment;
namespace test_support = vantorel::test_support;
using vantorel::mesh::TriMesh;
using vantorel::mesh::Vec3;

// A voxel-remeshed dumbbell of about 200,000 triangles, one closed shell.
const TriMesh& shell_200k() {
  static const TriMesh shell = test_support::dumbbell_shell(1.0, 4.0, 0.25, 0.034);
  return shell;
}

// Three balls on bars as one surface of revolution, about 1,000,000
// triangles; and the same as a triangle soup, as an STL upload is read.
const TriMesh& beads_1m() {
  static const TriMesh beads = test_support::lathe_beads(3, 1.0, 4.0, 0.25, 330, 512);
  return beads;
}
const TriMesh& beads_1m_soup() {
  static const TriMesh soup = test_support::triangle_soup(beads_1m());
  return soup;
}

// On one core: the model-free split (decimation to the fragmenter's budget,
// the convex fragments, the pair loop).
void BM_ModelFreeSplitOneCore(benchmark::State& state) {
  const TriMesh& shell = shell_200k();
  vantorel::util::ConcurrencyLimit one(1);
  for (auto _ : state) benchmark::DoNotOptimize(segment::segment_monolith_deterministic(shell));
  state.counters["faces"] = static_cast<double>(shell.num_faces());
}
BENCHMARK(BM_ModelFreeSplitOneCore)->Unit(benchmark::kMillisecond);

// The sweep of 80 sections over a million triangles, welded (arg 0) or a
// soup that is welded first (arg 1); arg 2 on one core.
void BM_CutProposals(benchmark::State& state) {
  const TriMesh& m = state.range(0) == 1 ? beads_1m_soup() : beads_1m();
  std::optional<vantorel::util::ConcurrencyLimit> one;
  if (state.range(0) == 2) one.emplace(1);
  for (auto _ : state) benchmark::DoNotOptimize(segment::propose_cuts(m));
  state.counters["faces"] = static_cast<double>(m.num_faces());
}
BENCHMARK(BM_CutProposals)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A million painted triangles split by label: eight labels in slabs (arg 8)
// or a label per triangle (arg 0), on one core.
void BM_LabelSplit(benchmark::State& state) {
  static const TriMesh box = test_support::subdivided_box_mesh(Vec3::Ones(), 289);
  const auto n = static_cast<std::size_t>(box.num_faces());
  std::vector<std::int64_t> labels(n);
  for (std::size_t f = 0; f < n; ++f) {
    labels[f] = state.range(0) == 0 ? static_cast<std::int64_t>(n - f)
                                    : static_cast<std::int64_t>((box.vertices(box.faces(static_cast<long>(f), 0), 0) + 0.5) * 7.999);
  }
  for (auto _ : state) benchmark::DoNotOptimize(segment::split_mesh_by_labels(box.vertices, box.faces, labels));
  state.counters["faces"] = static_cast<double>(n);
}
BENCHMARK(BM_LabelSplit)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
