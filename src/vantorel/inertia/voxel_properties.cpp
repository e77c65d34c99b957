/*
 * Measures a mesh by counting equal cubes that fill it. The bounding box sets the cube edge, the
 * grid fill gives the cube centres, and their number times the cube volume gives the volume. That
 * volume is checked against the convex hull before a mass is derived from it and spread over the
 * cubes. A geometric failure returns nothing, while a bad mass or density throws.
 */
#include "vantorel/inertia/voxel_properties.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "vantorel/inertia/voxelize.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"

namespace vantorel::inertia {

// For extents (1, 1, 0.01) the first pitch is 0.01 / 24 = 0.000417, an estimate of about 138
// million cells. That is 553 times the budget, so the pitch grows by the cube root, 8.21, to
// 0.00342.
double voxel_pitch(const models::Vec3& extents) {
  double thinnest = 0.0;
  bool any_positive = false;
  for (int a = 0; a < 3; ++a) {
    if (extents[a] > 1e-09 && (!any_positive || extents[a] < thinnest)) {
      thinnest = extents[a];
      any_positive = true;
    }
  }
  if (!any_positive) {
    const double largest = extents.maxCoeff();
    thinnest = largest != 0.0 ? largest : 0.001;
  }
  double pitch = std::max(thinnest / VOXEL_MIN_RESOLUTION, 1e-05);
  double product = 1.0;
  // A zero extent would make the product zero and hide a flat sheet's cells from the budget.
  for (int a = 0; a < 3; ++a) product *= extents[a] < pitch ? pitch : extents[a];
  const double estimate = product / (pitch * pitch * pitch);
  if (estimate > VOXEL_MAX_CELLS) pitch *= std::pow(estimate / VOXEL_MAX_CELLS, 0.3333333333333333);
  return pitch;
}

CellInertia voxel_cell_inertia(const models::Vertices& centres, double pitch_m, double mass_kg) {
  const auto n = centres.rows();
  if (n == 0) throw std::invalid_argument("voxel inertia needs at least one occupied cell");
  CellInertia out;
  out.com = centres.colwise().mean().transpose();
  const double cell_mass = mass_kg / static_cast<double>(n);
  const models::Vertices offsets = centres.rowwise() - out.com.transpose();
  const Eigen::Matrix3d outer = offsets.transpose() * offsets;
  const double sq_sum = outer.trace();
  const Eigen::Matrix3d eye = Eigen::Matrix3d::Identity();
  // A cube's own inertia is its mass times pitch squared / 6, which sums to the first term. For
  // two cells one pitch p apart in x, the second term adds mass * p^2 / 4 to yy and zz and nothing
  // to xx.
  out.inertia = (mass_kg * pitch_m * pitch_m / 6.0) * eye + cell_mass * (sq_sum * eye - outer);
  return out;
}

std::optional<MassProperties> voxel_properties(const models::PartMesh& part, const mesh::TriMesh& m) {
  double pitch = 0.0;
  models::Vec3 extents = models::Vec3::Zero();
  mesh::Points centres;
  try {
    const auto box = mesh::bounds(m);
    if (!box) return std::nullopt;
    extents = box->extents();
    pitch = voxel_pitch(extents);
    centres = solid_voxel_centres(m, pitch);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto n = centres.rows();
  if (n == 0) return std::nullopt;
  const double volume = static_cast<double>(n) * pitch * pitch * pitch;

  // A surface with holes wider than a cell fills only as a thin shell; the
  // hull tells such a shell from a real thin-walled part. The hull lies
  // inside the bounding box, so a fill that already passes against the box
  // passes against the hull, and the costly hull is only built when it can
  // decide.
  if (volume < MIN_VOXEL_HULL_FRACTION * extents.x() * extents.y() * extents.z()) {
    double hull_volume = 0.0;
    try {
      hull_volume = std::abs(mesh::signed_volume(mesh::convex_hull(m)));
    } catch (const std::exception&) {
      // Zero means no usable hull, as for a flat sheet, and skips the comparison below.
      hull_volume = 0.0;
    }
    if (hull_volume > 0.0 && volume < MIN_VOXEL_HULL_FRACTION * hull_volume) return std::nullopt;
  }

  // Kept outside the try blocks so that std::invalid_argument reaches the caller.
  const double mass = resolve_mass(part, volume);
  const CellInertia cells = voxel_cell_inertia(centres, pitch, mass);
  return MassProperties{.mass = mass,
                        .com = cells.com,
                        .inertia = matrix_to_tensor(cells.inertia),
                        .volume = volume,
                        .watertight = false,
                        .method = std::string(kMethodVoxelized)};
}

}  // namespace vantorel::inertia
