#pragma once
// Generated assemblies shared by the benchmarks and by the whole-process
// timing inputs (`vantorel-bench-inputs`): a folded chain of touching
// subdivided cubes, a shorter chain of dense ones and separate tetrahedra on
// a grid.

#include <cmath>
#include <string>
#include <vector>

#include "shapes.h"
#include "vantorel/models.h"

namespace bench_shapes {

using vantorel::models::AssemblyPart;

inline AssemblyPart as_part(std::string name, const vantorel::mesh::TriMesh& m) {
  AssemblyPart p;
  p.mesh.name = std::move(name);
  p.mesh.vertices = m.vertices;
  p.mesh.faces = m.faces;
  return p;
}

inline std::string numbered(const char* stem, int i) {
  std::string digits = std::to_string(i);
  return std::string(stem) + "_part_" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// Cells of a serpentine through a block: rows of 10 along x, every other row
// in y and every other layer in z, one connecting cell where the path turns.
// Consecutive cells touch; rows keep a gap of one cell from each other.
inline std::vector<Vec3> serpentine(int n) {
  std::vector<Vec3> cells;
  constexpr int kRow = 10;
  constexpr int kRowsPerLayer = 10;
  int x = 0;
  int dx = 1;
  int y = 0;
  int dy = 1;
  int z = 0;
  int row_in_layer = 0;
  int along = 0;
  while (static_cast<int>(cells.size()) < n) {
    cells.emplace_back(x, y, z);
    if (++along < kRow) {
      x += dx;
      continue;
    }
    along = 0;
    dx = -dx;
    if (++row_in_layer < kRowsPerLayer) {
      cells.emplace_back(x, y + dy, z);
      y += 2 * dy;
    } else {
      row_in_layer = 0;
      cells.emplace_back(x, y, z + 1);
      z += 2;
      dy = -dy;
    }
  }
  cells.resize(static_cast<std::size_t>(n));
  return cells;
}

// Boxes of side 1 with `quads` x `quads` quads a face, named `stem`, face
// to face along a serpentine, so the assembly stays compact as it grows.
inline std::vector<AssemblyPart> cube_chain(int n, int quads, const char* stem) {
  std::vector<AssemblyPart> parts;
  const auto cells = serpentine(n);
  for (int i = 0; i < n; ++i) {
    parts.push_back(as_part(numbered(stem, i), grid_cube(cells[static_cast<std::size_t>(i)], quads, quads)));
  }
  return parts;
}

// 13 x 13 quads a face: 2028 triangles a cube.
inline std::vector<AssemblyPart> box_chain(int n) { return cube_chain(n, 13, "chain"); }

// A robot-sized chain of dense links, 41 x 41 quads a face (20172
// triangles): 50 of them are a million triangles.
inline std::vector<AssemblyPart> dense_chain(int n) { return cube_chain(n, 41, "link"); }

// Unit tetrahedra on a cubic grid of pitch 4: the gaps stay wider than the
// contact tolerance at every count measured here.
inline std::vector<AssemblyPart> separate_tetrahedra(int n) {
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
  std::vector<AssemblyPart> parts;
  for (int i = 0; i < n; ++i) {
    const Vec3 corner(4.0 * (i % side), 4.0 * ((i / side) % side), 4.0 * (i / (side * side)));
    parts.push_back(as_part(numbered("tets", i), tetrahedron(corner)));
  }
  return parts;
}

}  // namespace bench_shapes

// The module at large (its place in the map, its rules and what it leans on):
//
// Google Benchmark programs, one executable `vantorel_bench`; the generated assemblies they share
// (`assemblies.h`) and `vantorel-bench-inputs` (`inputs/`), which writes them as files and
// measures load-and-infer memory; `scripts/convert-timings` converts them whole-process beside
// their one-core runs and prints the side-by-side table of the speed aims.
