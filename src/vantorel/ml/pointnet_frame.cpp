#include "vantorel/ml/pointnet_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

namespace vantorel::ml {

Eigen::Matrix3d principal_axes(const Eigen::Ref<const mesh::Points>& points) {
  const Eigen::Index n = points.rows();
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  if (n > 0) {
    const Eigen::RowVector3d mean = points.colwise().mean();
    const mesh::Points centred = points.rowwise() - mean;
    cov = centred.transpose() * centred / static_cast<double>(std::max<Eigen::Index>(n, 1));
  }
  // The iterative solver, not the closed form: it keeps near-equal
  // eigenvalues' vectors accurate, and inference and training share it.
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(cov);
  return solver.eigenvectors();
}

Eigen::Vector3d regression_axis(const Eigen::Matrix3d& frame, const float coeffs[3]) {
  Eigen::Vector3f c(coeffs[0], coeffs[1], coeffs[2]);
  c /= c.norm() + 1e-9F;
  Eigen::Vector3d axis = frame * c.cast<double>();
  axis /= axis.norm() + 1e-9;
  return axis;
}

int first_max(const float* values, int n) {
  int best = 0;
  for (int k = 1; k < n; ++k) {
    if (values[k] > values[best]) best = k;
  }
  return best;
}

char axis_line(const Eigen::Vector3d& vec) {
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (std::abs(vec(k)) > std::abs(vec(best))) best = k;
  }
  return "XYZ"[best];
}

float finite_or_clamped(double value) {
  const auto f = static_cast<float>(value);
  if (std::isnan(f)) return 0.0F;
  if (std::isinf(f)) return f > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  return f;
}

}  // namespace vantorel::ml
