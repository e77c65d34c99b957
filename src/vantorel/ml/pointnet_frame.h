#pragma once
// The axis encoding the point-cloud networks share between training and
// inference: a joint axis expressed in the principal frame of the child's
// points (eigenvectors of their covariance as columns, ascending eigenvalue,
// signs as the solver gives them), as coefficients and as the index of the
// closest frame column; and the world coordinate axis a direction is
// closest to.

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::ml {

// The principal frame of P points (population covariance, divisor max(P, 1),
// so one point or none gives a zero matrix and whatever basis the solver
// returns for it).
Eigen::Matrix3d principal_axes(const Eigen::Ref<const mesh::Points>& points);

// The axis's components along the frame's columns (Vᵀ axis, not normalised).
template <typename Scalar>
Eigen::Matrix<Scalar, 3, 1> axis_coeffs(const Eigen::Matrix<Scalar, 3, 3>& frame,
                                        const Eigen::Matrix<Scalar, 3, 1>& axis) {
  return frame.transpose() * axis;
}

// The frame column the axis is most aligned with; the lowest on a tie.
template <typename Scalar>
int axis_class(const Eigen::Matrix<Scalar, 3, 3>& frame, const Eigen::Matrix<Scalar, 3, 1>& axis) {
  const Eigen::Matrix<Scalar, 3, 1> dots = axis_coeffs(frame, axis).cwiseAbs();
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (dots(k) > dots(best)) best = k;
  }
  return best;
}

// The regression head's output, coefficients along `frame`'s columns, as a
// unit world axis (both steps normalised with a small guard, so a zero output
// gives the zero axis).
Eigen::Vector3d regression_axis(const Eigen::Matrix3d& frame, const float coeffs[3]);

// The index of the largest of `n` head outputs, the first on a tie.
int first_max(const float* values, int n);

// 'X', 'Y' or 'Z': the coordinate of the largest absolute component, the
// first on a tie (so the zero vector is 'X').
char axis_line(const Eigen::Vector3d& vec);

// A joint feature as the networks read it, in training and at inference: the
// value as a float, NaN as 0 and infinities as the largest finite floats.
float finite_or_clamped(double value);

}  // namespace vantorel::ml
