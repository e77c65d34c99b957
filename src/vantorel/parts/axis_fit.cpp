// The robust axis fit of a family of cylinder faces.

#include <cmath>
#include <numbers>

#include <Eigen/Eigenvalues>

#include "vantorel/parts/axis_fit.h"

namespace vantorel::parts {

using models::CylinderFeature;
using models::Vec3;

Vec3 unit(const Vec3& v, double min_norm) {
  const double n = v.norm();
  return n > min_norm ? Vec3(v / n) : v;
}

std::optional<Vec3> unit_if_usable(const Vec3& v, double min_norm) {
  const double n = v.norm();
  // An infinite component would leave a NaN direction behind.
  if (!(n > min_norm) || !std::isfinite(n)) return std::nullopt;
  return Vec3(v / n);
}

namespace detail {

AlignedDirs aligned_dirs(const std::vector<CylinderFeature>& cylinders, const Vec3& seed_axis) {
  AlignedDirs out;
  out.dirs.reserve(cylinders.size());
  out.areas.reserve(cylinders.size());
  out.origins.reserve(cylinders.size());
  for (const auto& cyl : cylinders) {
    Vec3 d = unit(cyl.axis_dir);
    if (d.dot(seed_axis) < 0.0) d = -d;
    out.dirs.push_back(d);
    // Written so that a NaN area stays NaN, as the comparison leaves it.
    out.areas.push_back(cyl.area < 1e-12 ? 1e-12 : cyl.area);
    out.origins.push_back(cyl.axis_origin);
  }
  return out;
}

Vec3 tls_axis(const std::vector<Vec3>& dirs, const std::vector<double>& areas, const Vec3& seed_axis) {
  Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
  const std::size_t n = std::min(dirs.size(), areas.size());
  for (std::size_t i = 0; i < n; ++i) scatter += areas[i] * dirs[i] * dirs[i].transpose();
  if (!scatter.allFinite()) return seed_axis;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
  if (solver.info() != Eigen::Success) return seed_axis;
  Vec3 axis = unit(solver.eigenvectors().col(2));
  if (axis.dot(seed_axis) < 0.0) axis = -axis;
  return axis;
}
}  // namespace detail

AxisFit average_axis(const std::vector<CylinderFeature>& cylinders, const CylinderFeature& seed) {
  const Vec3 seed_axis = unit(seed.axis_dir);
  const detail::AlignedDirs aligned = detail::aligned_dirs(cylinders, seed_axis);
  if (aligned.dirs.empty()) return {seed_axis, seed.axis_origin};

  const double cos_tol = std::cos(kAxisOutlierDeg * std::numbers::pi / 180.0);
  const std::size_t n = aligned.dirs.size();
  std::vector<std::size_t> keep;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(aligned.dirs[i].dot(seed_axis)) >= cos_tol) keep.push_back(i);
  }
  if (keep.empty()) {
    // Every face is an outlier: prefer faces that share the seed's direction
    // (a zero seed keeps the faces whose own direction is zero too).
    for (std::size_t i = 0; i < n; ++i) {
      const Vec3 diff = (aligned.dirs[i] - seed_axis).cwiseAbs();
      const Vec3 tol = (1e-8 + 1e-5 * seed_axis.cwiseAbs().array()).matrix();
      if ((diff.array() <= tol.array()).all()) keep.push_back(i);
    }
  }
  if (keep.empty()) {
    for (std::size_t i = 0; i < n; ++i) keep.push_back(i);
  }

  std::vector<Vec3> kept_dirs;
  std::vector<double> kept_areas;
  Vec3 origin_sum = Vec3::Zero();
  double weight_sum = 0.0;
  for (std::size_t i : keep) {
    kept_dirs.push_back(aligned.dirs[i]);
    kept_areas.push_back(aligned.areas[i]);
    origin_sum += aligned.areas[i] * aligned.origins[i];
    weight_sum += aligned.areas[i];
  }
  return {detail::tls_axis(kept_dirs, kept_areas, seed_axis), origin_sum / weight_sum};
}

}  // namespace vantorel::parts
