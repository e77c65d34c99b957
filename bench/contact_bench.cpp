// Contact graph and kinematic tree of generated assemblies: rows of unit
// cubes (about 500 triangles each) touching their row neighbours, rows one
// unit apart, packed into a block so the assembly diagonal grows like the
// cube root of the part count. Reports the time per part: the box-gap
// prefilter and the per-part k-d trees keep it from growing with the count.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "vantorel/features/contact.h"

namespace {

using vantorel::mesh::TriMesh;
using vantorel::models::Vec3;

// A cube of side 1 centred at `c`, each face split into 7 x 6 quads (504
// triangles); the faces keep vertices of their own.
TriMesh grid_cube(const Vec3& c) {
  constexpr int kU = 7;
  constexpr int kV = 6;
  TriMesh m;
  std::vector<Vec3> verts;
  std::vector<std::array<std::int64_t, 3>> faces;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double side : {-0.5, 0.5}) {
      const int u_axis = (axis + 1) % 3;
      const int v_axis = (axis + 2) % 3;
      const auto base = static_cast<std::int64_t>(verts.size());
      for (int i = 0; i <= kU; ++i) {
        for (int j = 0; j <= kV; ++j) {
          Vec3 p = c;
          p[axis] += side;
          p[u_axis] += -0.5 + static_cast<double>(i) / kU;
          p[v_axis] += -0.5 + static_cast<double>(j) / kV;
          verts.push_back(p);
        }
      }
      for (int i = 0; i < kU; ++i) {
        for (int j = 0; j < kV; ++j) {
          const std::int64_t a = base + i * (kV + 1) + j;
          const std::int64_t b = a + (kV + 1);
          if (side > 0) {
            faces.push_back({a, b, b + 1});
            faces.push_back({a, b + 1, a + 1});
          } else {
            faces.push_back({a, b + 1, b});
            faces.push_back({a, a + 1, b + 1});
          }
        }
      }
    }
  }
  m.vertices.resize(static_cast<Eigen::Index>(verts.size()), 3);
  for (std::size_t i = 0; i < verts.size(); ++i) m.vertices.row(static_cast<Eigen::Index>(i)) = verts[i];
  m.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    for (int k = 0; k < 3; ++k) m.faces(static_cast<Eigen::Index>(i), k) = faces[i][static_cast<std::size_t>(k)];
  }
  return m;
}

struct Assembly {
  std::vector<vantorel::models::AssemblyPart> parts;
  std::vector<TriMesh> meshes;
};

// Rows of 10 touching cubes along x; rows 2 units apart in y and z.
Assembly block_of_rows(int count) {
  Assembly a;
  const int rows = (count + 9) / 10;
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(rows))));
  for (int k = 0; k < count; ++k) {
    const int row = k / 10;
    const Vec3 c(k % 10, 2.0 * (row % side), 2.0 * (row / side));
    a.meshes.push_back(grid_cube(c));
    vantorel::models::AssemblyPart p;
    p.mesh.name = "part_" + std::to_string(k);
    a.parts.push_back(std::move(p));
  }
  return a;
}

void BM_ContactTree(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const Assembly a = block_of_rows(count);
  for (auto _ : state) {
    auto tree = vantorel::features::build_contact_tree(a.parts, a.meshes, {.return_loops = true});
    benchmark::DoNotOptimize(tree);
  }
  // Seconds per part (shown inverted: time for one part).
  state.counters["per_part"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

BENCHMARK(BM_ContactTree)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
