// Catalogue identification, whose cost is the part's oriented box (a convex
// hull, then one rectangle search per hull face direction), on a ring-shaped
// scanned part of 8k and of a million triangles and on a 12-triangle box, each
// against the packaged catalogue; a conversion's four catalogue passes with
// and without its kept measures; the cost of asking for a kept hull.

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "vantorel/library/catalog.h"
#include "vantorel/mesh/measure_cache.h"
#include "vantorel/mesh/oriented_bounds.h"
#include "vantorel/util/parallel.h"

namespace {

using vantorel::models::AssemblyPart;

// A ring-shaped housing (a squashed torus) of 2 * n * n triangles, metres.
AssemblyPart ring_part(int n) {
  AssemblyPart part;
  part.mesh.name = "Scanned_Housing";
  part.mesh.vertices.resize(n * n, 3);
  vantorel::models::Faces faces(2 * n * n, 3);
  for (int i = 0; i < n; ++i) {
    const double u = 2.0 * std::numbers::pi * i / n;
    for (int j = 0; j < n; ++j) {
      const double v = 2.0 * std::numbers::pi * j / n;
      const double r = 0.05 + 0.015 * std::cos(v);
      part.mesh.vertices.row(i * n + j) << r * std::cos(u), 0.8 * r * std::sin(u), 0.015 * std::sin(v);
      const int a = i * n + j, b = ((i + 1) % n) * n + j, c = ((i + 1) % n) * n + (j + 1) % n,
                d = i * n + (j + 1) % n;
      faces.row(2 * (i * n + j)) << a, b, c;
      faces.row(2 * (i * n + j) + 1) << a, c, d;
    }
  }
  part.mesh.faces = faces;
  return part;
}

void BM_IdentifyScannedPart(benchmark::State& state) {
  const AssemblyPart part = ring_part(static_cast<int>(state.range(0)));
  const auto catalog = vantorel::library::load_catalog();
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::library::identify(part, catalog));
  state.counters["triangles"] = static_cast<double>(part.mesh.num_triangles());
}
BENCHMARK(BM_IdentifyScannedPart)->Arg(64)->Arg(707)->Unit(benchmark::kMillisecond);

// The four catalogue passes of a conversion (library, axis priors, servo
// limits, sensors) over 200 scanned parts of 8k triangles. Arguments: 1 with
// the conversion's measure scope (each box made once, the parts measured side
// by side), 0 without (each pass measures every part again); then the thread
// cap (0: every core).
void BM_IdentifyFourPasses(benchmark::State& state) {
  std::vector<AssemblyPart> parts(200, ring_part(64));
  for (std::size_t i = 0; i < parts.size(); ++i) parts[i].mesh.vertices.col(0).array() += 0.2 * static_cast<double>(i);
  const auto catalog = vantorel::library::load_catalog();
  std::optional<vantorel::util::ConcurrencyLimit> limit;
  if (state.range(1) > 0) limit.emplace(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    std::optional<vantorel::mesh::MeasureScope> scope;
    if (state.range(0) != 0) scope.emplace();
    for (int pass = 0; pass < 4; ++pass) benchmark::DoNotOptimize(vantorel::library::identify_all(parts, catalog));
  }
}
BENCHMARK(BM_IdentifyFourPasses)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// What asking for a kept measure costs: the fingerprint of a million-vertex
// part and the lookup.
void BM_KeptHullLookup(benchmark::State& state) {
  const AssemblyPart part = ring_part(1000);
  const vantorel::mesh::MeasureScope scope;
  benchmark::DoNotOptimize(vantorel::mesh::shared_convex_hull(part.mesh.vertices));
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::mesh::shared_convex_hull(part.mesh.vertices));
}
BENCHMARK(BM_KeptHullLookup)->Unit(benchmark::kMillisecond);

void BM_OrientedExtentsBox(benchmark::State& state) {
  vantorel::mesh::Points box(8, 3);
  for (int i = 0; i < 8; ++i) box.row(i) << (i & 1) * 0.04, (i >> 1 & 1) * 0.02, (i >> 2 & 1) * 0.01;
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::mesh::oriented_extents(box));
}
BENCHMARK(BM_OrientedExtentsBox);

}  // namespace
