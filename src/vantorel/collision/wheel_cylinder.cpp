#include "vantorel/collision/wheel_cylinder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "vantorel/mesh/euler.h"

namespace vantorel::collision {

std::optional<models::PrimitiveCollision> wheel_cylinder(const models::PartMesh& part, const models::Vec3& axle) {
  const auto& v = part.vertices;
  const double length_of_axle = axle.norm();
  if (v.rows() == 0 || !(length_of_axle > 1e-9)) return std::nullopt;
  const models::Vec3 a = axle / length_of_axle;
  const models::Vec3 centroid = v.colwise().mean().transpose();
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  double radius_sq = 0.0;
  for (Eigen::Index i = 0; i < v.rows(); ++i) {
    const models::Vec3 d = v.row(i).transpose() - centroid;
    const double along = d.dot(a);
    lo = std::min(lo, along);
    hi = std::max(hi, along);
    radius_sq = std::max(radius_sq, (d - along * a).squaredNorm());
  }
  const double radius = std::sqrt(radius_sq);
  const double length = hi - lo;
  if (!std::isfinite(radius) || !std::isfinite(length) || radius <= 0.0 || length <= 0.0) return std::nullopt;
  // The cylinder's own z turned onto the axle.
  const Eigen::Matrix3d turn = Eigen::Quaterniond::FromTwoVectors(models::Vec3::UnitZ(), a).toRotationMatrix();
  return models::PrimitiveCollision{.shape = "cylinder",
                                    .dims = {radius, length},
                                    .xyz = centroid + a * ((lo + hi) / 2.0),
                                    .rpy = mesh::euler_from_matrix_sxyz(turn)};
}

}  // namespace vantorel::collision
