#pragma once
// Mass properties from a solid-filled voxel grid of a part's real shape: the
// rung for open meshes that no small repair closes. A grid follows hollow and
// concave shapes at its resolution (a convex hull fills them with material),
// and a cell is occupied or not, so nothing is counted twice.

#include <optional>

#include <Eigen/Core>

#include "vantorel/inertia/mass_properties.h"
#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::inertia {

// Cells across the thinnest positive bounding-box extent.
inline constexpr int VOXEL_MIN_RESOLUTION = 24;
// Cell budget of the bounding box; a finer grid is coarsened.
inline constexpr double VOXEL_MAX_CELLS = 250000.0;
// The voxel volume must reach this fraction of the convex hull's volume.
inline constexpr double MIN_VOXEL_HULL_FRACTION = 0.15;

// The cell edge (m) for a mesh whose bounding box has these extents (m):
// 1/24 of the thinnest extent above 1e-09 (of the largest extent, or of
// 0.001 m, when none is positive), at least 1e-05, then coarsened once by
// the cube root of (estimated cells / VOXEL_MAX_CELLS) when the estimate
// (extents below the pitch counted as one pitch) exceeds the budget.
double voxel_pitch(const models::Vec3& extents);

// Centre of mass and inertia tensor (about it, world axes; off-diagonal
// entries are the negated products of inertia) of `mass_kg` spread equally
// over cubes of edge `pitch_m` centred at the rows of `centres`: each cube's
// own inertia plus the parallel-axis terms. Throws std::invalid_argument
// when there are no centres.
struct CellInertia {
  models::Vec3 com = models::Vec3::Zero();
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
};
CellInertia voxel_cell_inertia(const models::Vertices& centres, double pitch_m, double mass_kg);

// The voxel record of `part`, whose unrepaired mesh is `m`: method
// "mirtich_voxelized", watertight false, the voxel volume and the mass
// resolve_mass gives for it. Nothing when the grid cannot be built, comes
// out empty, or fills less than MIN_VOXEL_HULL_FRACTION of the convex hull's
// volume (a surface too open to enclose anything). Throws only what
// resolve_mass throws.
std::optional<MassProperties> voxel_properties(const models::PartMesh& part, const mesh::TriMesh& m);

}  // namespace vantorel::inertia
