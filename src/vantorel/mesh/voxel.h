#pragma once
// Occupancy grids of cubes and the closed surface around their filled cells:
// how a set of overlapping or touching bodies becomes one remeshed shell.

#include <array>
#include <cstdint>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Cells of edge `pitch` (metres); cell (i, j, k) is centred at
// origin + pitch * (i, j, k) in the caller's frame, so every point this file
// makes from the grid lies where the cells are, never in index units.
struct VoxelGrid {
  Vec3 origin = Vec3::Zero();  // centre of cell (0, 0, 0)
  double pitch = 1.0;
  std::array<Index, 3> dims = {0, 0, 0};
  std::vector<std::uint8_t> filled;  // 1 = filled, x slowest, z fastest

  Index at(Index i, Index j, Index k) const { return (i * dims[1] + j) * dims[2] + k; }
  // Cells outside the grid count as empty.
  bool is_filled(Index i, Index j, Index k) const;
};

// Most cells grid_from_centres lays out (one byte each).
inline constexpr double kMaxGridCells = 16777216.0;

// The smallest grid holding the given cell centres (which lie on one lattice
// of spacing `pitch`, as a voxeliser gives them), each marked filled. Throws
// MeshError for no centres, a pitch that is not positive and finite, a
// centre more than a tenth of a cell off the lattice of the first, or a grid
// above kMaxGridCells.
VoxelGrid grid_from_centres(const Points& centres, double pitch);

// The marching-cubes surface of the filled cells at level one half: its
// vertices lie halfway between a filled and an empty cell centre. Each cube of
// eight neighbouring centres is split into six tetrahedra along its main
// diagonal, the same way in every cube, which leaves no ambiguous case: the
// surface is closed, two-manifold and wound with normals facing the empty
// side. Vertices are shared between faces and listed in the order they are
// first met. Empty for a grid without filled cells.
TriMesh marching_cubes(const VoxelGrid& grid);

}  // namespace vantorel::mesh
