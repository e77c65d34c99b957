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
  // The axle runs through the middle of the box about it, not through the
  // vertex centroid: spokes, a valve or a hub drawn on one side pull the
  // centroid off the axle but leave the rim's box where it is.
  const models::Vec3 u = a.unitOrthogonal();
  const models::Vec3 w = a.cross(u);
  Eigen::Matrix3d frame;
  frame << a.transpose(), u.transpose(), w.transpose();
  const Eigen::Matrix<double, Eigen::Dynamic, 3> local = v * frame.transpose();
  const models::Vec3 lo = local.colwise().minCoeff().transpose();
  const models::Vec3 hi = local.colwise().maxCoeff().transpose();
  const models::Vec3 mid = (lo + hi) / 2.0;
  double radius_sq = 0.0;
  for (Eigen::Index i = 0; i < local.rows(); ++i) {
    radius_sq = std::max(radius_sq, (local.row(i).tail<2>().transpose() - mid.tail<2>()).squaredNorm());
  }
  const double radius = std::sqrt(radius_sq);
  const double length = hi.x() - lo.x();
  if (!std::isfinite(radius) || !std::isfinite(length) || radius <= 0.0 || length <= 0.0) return std::nullopt;
  // The cylinder's own z turned onto the axle.
  const Eigen::Matrix3d turn = Eigen::Quaterniond::FromTwoVectors(models::Vec3::UnitZ(), a).toRotationMatrix();
  return models::PrimitiveCollision{.shape = "cylinder",
                                    .dims = {radius, length},
                                    .xyz = frame.transpose() * mid,
                                    .rpy = mesh::euler_from_matrix_sxyz(turn)};
}

}  // namespace vantorel::collision
