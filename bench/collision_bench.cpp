// Our convex decomposition on concave models: assimp's sample meshes,
// generated 50k- and 1M-triangle L-brackets and a 1M-triangle torus, each
// beside the single-hull baseline; display decimation and the primitive fit
// on dense meshes.
// Counters: pieces, the largest concavity left (in halves of the longest
// bounding-box side; the baseline's is the single hull's own), input faces,
// and for the decomposition the point sets it measured (a hull each).

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "test_support/shape_fixtures.h"
#include "vantorel/collision/convex_decomposition.h"
#include "vantorel/collision/convex_pieces.h"
#include "vantorel/collision/decimation.h"
#include "vantorel/collision/primitive_fit.h"
#include "vantorel/collision/simplify.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/scene_io.h"

namespace {

namespace collision = vantorel::collision;
namespace mesh = vantorel::mesh;

// A model is built on its first use, so listing or filtering the benchmarks
// does not generate the million-triangle meshes.
struct Model {
  Model(std::string model_name, std::function<mesh::TriMesh()> build) : name(std::move(model_name)), make(std::move(build)) {}
  std::string name;
  std::function<mesh::TriMesh()> make;
  mutable std::optional<mesh::TriMesh> built;
  const mesh::TriMesh& mesh() const {
    if (!built) built = make();
    return *built;
  }
};

const std::vector<Model>& models() {
  static const std::vector<Model> list = [] {
    std::vector<Model> out;
    out.push_back({"l_bracket_50k", [] {
                     return vantorel::test_support::subdivided_mesh(vantorel::test_support::l_bracket_mesh(0.1, 0.02, 0.03), 50);
                   }});
    out.push_back({"torus_9k", [] { return vantorel::test_support::torus_mesh(0.1, 0.03, 96, 48); }});
    const std::filesystem::path dir = "/usr/share/assimp/models";
    for (const char* file : {"STL/Spider_binary.stl", "STL/Wuson.stl", "STL/sphereWithHole.stl"}) {
      if (!std::filesystem::exists(dir / file)) continue;
      out.push_back({file, [path = dir / file] { return mesh::load_mesh(path); }});
    }
    // A million triangles: the face cap's decimation, then the cuts.
    out.push_back({"l_bracket_1m", [] {
                     return vantorel::test_support::subdivided_mesh(vantorel::test_support::l_bracket_mesh(0.1, 0.02, 0.03), 224);
                   }});
    out.push_back({"torus_1m", [] { return vantorel::test_support::torus_mesh(0.1, 0.03, 1000, 500); }});
    return out;
  }();
  return list;
}

const Model& model_named(const std::string& name) {
  for (const Model& m : models()) {
    if (m.name == name) return m;
  }
  throw std::out_of_range("no benchmark model " + name);
}

void report(benchmark::State& state, const Model& model, const collision::Decomposition& d) {
  double worst = 0.0;
  for (double c : d.concavity) worst = std::max(worst, c);
  state.SetLabel(model.name);
  state.counters["pieces"] = static_cast<double>(d.pieces.size());
  state.counters["max_concavity"] = worst;
  state.counters["faces"] = static_cast<double>(model.mesh().num_faces());
}

// The decomposition path of a part's collision: the face cap, then the
// decomposition with the collision defaults.
void BM_Decompose(benchmark::State& state) {
  const Model& model = models().at(static_cast<std::size_t>(state.range(0)));
  collision::Decomposition last;
  const std::size_t measured_before = collision::decomposition_sets_measured();
  for (auto _ : state) {
    const auto capped =
        collision::decimate_over_budget(model.mesh(), collision::kDecompositionMaxFaces, collision::quadric_decimation);
    collision::DecompositionSettings settings;
    settings.max_convex_hull = 32;
    last = collision::decompose_convex(capped ? *capped : model.mesh(), settings);
    benchmark::DoNotOptimize(last);
  }
  report(state, model, last);
  // Hulls built per decomposition: the same at any thread count, but for
  // the leaves cut ahead when the cap of 32 pieces ends the cuts.
  state.counters["sets_measured"] = static_cast<double>(collision::decomposition_sets_measured() - measured_before) /
                                    static_cast<double>(state.iterations());
}

// One hull of the whole mesh; its concavity measured the same way.
void BM_SingleHull(benchmark::State& state) {
  const Model& model = models().at(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(collision::hull_pieces(model.mesh()));
  collision::DecompositionSettings one;
  one.max_convex_hull = 1;
  const auto capped =
      collision::decimate_over_budget(model.mesh(), collision::kDecompositionMaxFaces, collision::quadric_decimation);
  report(state, model, collision::decompose_convex(capped ? *capped : model.mesh(), one));
}

// Display copies of the dense bracket: decimation to 3000 faces.
void BM_DecimateDisplay(benchmark::State& state) {
  const Model& model = models().front();
  for (auto _ : state) {
    benchmark::DoNotOptimize(collision::decimate_display(model.mesh().vertices, model.mesh().faces, 3000));
  }
  state.SetLabel(model.name);
}

// The three-way primitive fit on a 1M-triangle torus (the orientation
// searches run on a sample; every shape is fitted to all points).
// Second argument 1: inside a conversion's measure scope, where the box,
// cylinder and sphere fits share one hull and search set (made on the first
// iteration, kept for the others, as for a part fitted again after a re-export).
void BM_FitPrimitive(benchmark::State& state) {
  const mesh::TriMesh& dense = model_named("torus_1m").mesh();
  std::optional<mesh::MeasureScope> scope;
  if (state.range(1) != 0) scope.emplace();
  for (auto _ : state) benchmark::DoNotOptimize(collision::fit_primitive(dense, state.range(0) != 0));
  state.SetLabel(std::string(state.range(0) != 0 ? "torus_1m fast" : "torus_1m") +
                 (state.range(1) != 0 ? " kept measures" : ""));
}

void model_args(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < models().size(); ++i) b->Arg(static_cast<std::int64_t>(i));
}

BENCHMARK(BM_Decompose)->Apply(model_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleHull)->Apply(model_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecimateDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitPrimitive)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
