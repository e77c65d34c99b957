// Catalogue identification, whose cost is the part's oriented box (a convex
// hull, then one rectangle search per hull face direction), on a ring-shaped
// scanned part of 8k and of a million triangles and on a 12-triangle box, each
// against the packaged catalogue.

#include <cmath>
#include <numbers>

#include <benchmark/benchmark.h>

#include "vantorel/library/catalog.h"
#include "vantorel/mesh/oriented_bounds.h"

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

void BM_OrientedExtentsBox(benchmark::State& state) {
  vantorel::mesh::Points box(8, 3);
  for (int i = 0; i < 8; ++i) box.row(i) << (i & 1) * 0.04, (i >> 1 & 1) * 0.02, (i >> 2 & 1) * 0.01;
  for (auto _ : state) benchmark::DoNotOptimize(vantorel::mesh::oriented_extents(box));
}
BENCHMARK(BM_OrientedExtentsBox);

}  // namespace
