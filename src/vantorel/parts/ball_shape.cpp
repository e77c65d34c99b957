/*
 * Decides from vertices alone whether a part is a sphere, refusing first on count and finiteness,
 * then on uneven radii, and last on a box too narrow for the diameter.
 */
#include "vantorel/parts/ball_shape.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

namespace vantorel::parts {

bool is_ball(const models::AssemblyPart& part) {
  constexpr std::size_t kMinDistinct = 12;
  const auto& v = part.mesh.vertices;
  if (v.rows() < static_cast<Eigen::Index>(kMinDistinct) || !v.allFinite()) return false;
  // Exact comparison of coordinates; NaN would break the set's ordering, so the finiteness check
  // has to come first.
  std::set<std::tuple<double, double, double>> distinct;
  for (Eigen::Index i = 0; i < v.rows() && distinct.size() < kMinDistinct; ++i) {
    distinct.emplace(v(i, 0), v(i, 1), v(i, 2));
  }
  if (distinct.size() < kMinDistinct) return false;
  const models::Vec3 lo = v.colwise().minCoeff().transpose();
  const models::Vec3 hi = v.colwise().maxCoeff().transpose();
  const models::Vec3 centre = 0.5 * (lo + hi);
  double mean = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) mean += (v.row(i).transpose() - centre).norm();
  mean /= static_cast<double>(v.rows());
  if (!(mean > 0.0)) return false;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    if (std::abs((v.row(i).transpose() - centre).norm() - mean) > kBallRadiusSpread * mean) return false;
  }
  const double least = (hi - lo).minCoeff();
  // For a mean radius of 1 the narrowest side must reach 1.8; a cube inscribed in that sphere has
  // only about 1.15.
  return least >= (1.0 - kBallBoxShortfall) * 2.0 * mean;
}

}  // namespace vantorel::parts
