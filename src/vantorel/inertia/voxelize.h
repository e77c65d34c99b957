#pragma once
// A solid voxel grid of a triangle surface: the cells the surface passes
// through, plus every cell the surface encloses.

#include "vantorel/mesh/trimesh.h"

namespace vantorel::inertia {

// Largest grid (cells, padding included) solid_voxel_centres builds; a
// bounding box so lopsided that the pitch rule cannot bound it is refused
// rather than allowed to take gigabytes.
inline constexpr double kMaxVoxelGridCells = 4.0e6;

// Centres (m, the mesh's frame) of the occupied cells of a grid of cubes of
// edge `pitch_m`, centred on the bounding box of the vertices the faces use.
// A cell is occupied when a triangle touches it (exact triangle-box overlap)
// or when no face-connected path of free cells leads from it out of the
// box; so a surface with gaps narrower than a cell still encloses its
// inside, and one with wider holes gives a shell. Cells come in x, then y,
// then z index order. Throws mesh::MeshError for a mesh without faces, a
// non-finite vertex, a pitch that is not positive and finite, or a grid
// above kMaxVoxelGridCells.
mesh::Points solid_voxel_centres(const mesh::TriMesh& m, double pitch_m);

}  // namespace vantorel::inertia
