#include "vantorel/mesh/euler.h"

#include <cmath>
#include <limits>

namespace vantorel::mesh {

Vec3 euler_from_matrix_sxyz(const Eigen::Matrix3d& m) {
  // Below four machine epsilons the pitch is taken as locked at 90 degrees.
  constexpr double kEps = std::numeric_limits<double>::epsilon() * 4.0;
  const double cy = std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0));
  if (cy > kEps) {
    return {std::atan2(m(2, 1), m(2, 2)), std::atan2(-m(2, 0), cy), std::atan2(m(1, 0), m(0, 0))};
  }
  return {std::atan2(-m(1, 2), m(1, 1)), std::atan2(-m(2, 0), cy), 0.0};
}

}  // namespace vantorel::mesh
