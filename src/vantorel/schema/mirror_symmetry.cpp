#include "vantorel/schema/mirror_symmetry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vantorel::schema {
namespace {

// Whether the reflection of centroid i across the plane lands strictly
// within `tol` of some centroid strictly on the other side. A loop over the
// candidates rather than a whole n x n distance table: memory stays linear
// and the scan ends at the first twin.
bool has_twin(const Centroids& cents, Eigen::Index i, int axis, double coord, double tol) {
  const double si = cents(i, axis) - coord;
  if (si == 0.0) return false;
  models::Vec3 reflected = cents.row(i).transpose();
  reflected[axis] = 2.0 * coord - reflected[axis];
  for (Eigen::Index j = 0; j < cents.rows(); ++j) {
    if (si * (cents(j, axis) - coord) >= 0.0) continue;  // same side, on the plane, or i itself
    const models::Vec3 d = reflected - cents.row(j).transpose();
    // A distance is at least each of its components, so most candidates
    // are ruled out before the norm.
    if (d.cwiseAbs().maxCoeff() >= tol) continue;
    if (d.norm() < tol) return true;
  }
  return false;
}

void check_axis(int axis) {
  if (axis < 0 || axis > 2) throw std::invalid_argument("axis must be 0, 1 or 2, got " + std::to_string(axis));
}

}  // namespace

std::optional<MirrorPlane> mirror_axis(const Centroids& cents, double diag) {
  if (cents.rows() < 4 || !(diag > 0.0)) return std::nullopt;
  const double tol = PAIR_TOL_FRAC * diag;
  const models::Vec3 lo = cents.colwise().minCoeff().transpose();
  const models::Vec3 hi = cents.colwise().maxCoeff().transpose();
  std::optional<MirrorPlane> best;
  double best_score = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    const double coord = (lo[axis] + hi[axis]) / 2.0;
    const std::vector<bool> central = central_band(cents, axis, coord);
    int n_lat = 0;
    int n_paired = 0;
    for (Eigen::Index i = 0; i < cents.rows(); ++i) {
      if (central[static_cast<std::size_t>(i)]) continue;
      ++n_lat;
      n_paired += has_twin(cents, i, axis, coord, tol);
    }
    if (n_lat < 2) continue;
    const double score = static_cast<double>(n_paired) / n_lat;
    if (score >= MIN_PAIRED_FRAC && score > best_score) {
      best = MirrorPlane{axis, coord};
      best_score = score;
    }
  }
  return best;
}

std::vector<bool> central_band(const Centroids& cents, int axis, double coord) {
  check_axis(axis);
  const Eigen::VectorXd off = (cents.col(axis).array() - coord).abs();
  double half = cents.rows() ? off.maxCoeff() : 0.0;
  if (half == 0.0) half = 1.0;
  const double band = CENTRAL_FRAC * half;
  std::vector<bool> out(static_cast<std::size_t>(cents.rows()));
  for (Eigen::Index i = 0; i < cents.rows(); ++i) out[static_cast<std::size_t>(i)] = !(off[i] > band);
  return out;
}

std::vector<bool> mirror_pairs(const Centroids& cents, int axis, double coord, double tol) {
  check_axis(axis);
  std::vector<bool> out(static_cast<std::size_t>(cents.rows()));
  for (Eigen::Index i = 0; i < cents.rows(); ++i) out[static_cast<std::size_t>(i)] = has_twin(cents, i, axis, coord, tol);
  return out;
}

int vertical_axis(const models::Vec3& extents, int mirror_axis) {
  std::array<int, 3> order = {0, 1, 2};
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return extents[a] < extents[b]; });
  std::reverse(order.begin(), order.end());
  for (int axis : order) {
    if (axis != mirror_axis) return axis;
  }
  return order.front();  // unreachable: three axes, at most one dropped
}

std::optional<PartBoxes> part_boxes(const std::vector<models::AssemblyPart>& parts) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  PartBoxes boxes{.cents = Centroids(static_cast<Eigen::Index>(parts.size()), 3),
                  .vols = {},
                  .lo = models::Vec3::Constant(inf),
                  .hi = models::Vec3::Constant(-inf)};
  boxes.vols.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const models::Vertices& v = parts[i].mesh.vertices;
    if (v.rows() == 0) return std::nullopt;
    boxes.cents.row(static_cast<Eigen::Index>(i)) = v.colwise().mean();
    const models::Vec3 vmin = v.colwise().minCoeff().transpose();
    const models::Vec3 vmax = v.colwise().maxCoeff().transpose();
    boxes.vols.push_back(floored_box_volume(vmax - vmin));
    boxes.lo = boxes.lo.cwiseMin(vmin);
    boxes.hi = boxes.hi.cwiseMax(vmax);
  }
  if (!boxes.cents.allFinite()) return std::nullopt;
  return boxes;
}

models::Vec3 unit_axis(int i) {
  check_axis(i);
  return models::Vec3::Unit(i);
}

}  // namespace vantorel::schema
