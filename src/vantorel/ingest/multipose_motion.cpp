#include "vantorel/ingest/multipose_motion.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

namespace vantorel::ingest {

using Eigen::Matrix3d;
using Eigen::Vector3d;

Eigen::Matrix4d RigidMotion::matrix() const {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = r;
  m.topRightCorner<3, 1>() = t;
  return m;
}

RigidMotion as_rt(const Eigen::Matrix4d& pose) {
  return {pose.topLeftCorner<3, 3>(), pose.topRightCorner<3, 1>()};
}

RigidMotion as_rt(const Matrix3d& r, const Vector3d& t) { return {r, t}; }

RigidFit fit_rigid(const models::Vertices& a, const models::Vertices& b) {
  RigidFit fit;
  const Eigen::Index n = a.rows();
  if (n == 0) return fit;
  // One pass over both sets, each shifted by its first point so that the
  // sums stay of the part's own size wherever it lies: sums, cross products,
  // squared norms and the box of `a`.
  const Vector3d a0 = a.row(0).transpose();
  const Vector3d b0 = b.row(0).transpose();
  Vector3d sum_a = Vector3d::Zero(), sum_b = Vector3d::Zero();
  Matrix3d cross = Matrix3d::Zero();
  double sq_a = 0.0, sq_b = 0.0;
  Vector3d lo = a0, hi = a0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const Vector3d p = a.row(i).transpose();
    const Vector3d q = b.row(i).transpose() - b0;
    lo = lo.cwiseMin(p);
    hi = hi.cwiseMax(p);
    const Vector3d ps = p - a0;
    sum_a += ps;
    sum_b += q;
    cross.noalias() += ps * q.transpose();
    sq_a += ps.squaredNorm();
    sq_b += q.squaredNorm();
  }
  const double count = static_cast<double>(n);
  const Vector3d mean_a = sum_a / count, mean_b = sum_b / count;
  // Covariance of the centred sets: rows indexed by a's coordinates.
  const Matrix3d h = cross - count * mean_a * mean_b.transpose();
  const Eigen::JacobiSVD<Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Matrix3d u = svd.matrixU(), v = svd.matrixV();
  // A reflection is turned into the nearest proper rotation by flipping the
  // direction of the smallest singular value.
  const double d = (v * u.transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  fit.motion.r = v * Vector3d(1.0, 1.0, d).asDiagonal() * u.transpose();
  const Vector3d centre_a = a0 + mean_a, centre_b = b0 + mean_b;
  fit.motion.t = centre_b - fit.motion.r * centre_a;
  // sum |R a_c - b_c|^2 = sum |a_c|^2 + sum |b_c|^2 - 2 trace(R H).
  const double spread = (sq_a - count * mean_a.squaredNorm()) + (sq_b - count * mean_b.squaredNorm());
  fit.rms = std::sqrt(std::max(0.0, spread - 2.0 * (fit.motion.r * h).trace()) / count);
  fit.diagonal = (hi - lo).norm();
  return fit;
}

RigidMotion kabsch_fit(const models::Vertices& a, const models::Vertices& b) { return fit_rigid(a, b).motion; }

AngleAxis rot_angle_axis(const Matrix3d& r) {
  const double cosine = (r.trace() - 1.0) / 2.0;
  const double angle = std::acos(std::clamp(cosine, -1.0, 1.0));
  if (angle < 1e-9) return {0.0, Vector3d::UnitZ()};
  Vector3d axis(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
  double norm = axis.norm();
  if (norm < 1e-9) {
    // A half turn: the skew part vanishes; the axis is the eigenvector of
    // the eigenvalue nearest 1 (the first such on a tie).
    const Eigen::EigenSolver<Matrix3d> solver(r);
    const auto values = solver.eigenvalues();
    Eigen::Index best = 0;
    for (Eigen::Index i = 1; i < values.size(); ++i) {
      if (std::abs(values(i) - 1.0) < std::abs(values(best) - 1.0)) best = i;
    }
    axis = solver.eigenvectors().col(best).real();
    norm = axis.norm();
    if (norm == 0.0) norm = 1.0;
  }
  return {angle, axis / norm};
}

std::optional<Eigen::VectorXd> min_norm_solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b) {
  if (!a.allFinite() || !b.allFinite()) return std::nullopt;
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd& s = svd.singularValues();
  const double cutoff = std::numeric_limits<double>::epsilon() * static_cast<double>(std::max(a.rows(), a.cols())) *
                        (s.size() > 0 ? s(0) : 0.0);
  // x = V diag(1 / s) U^T b over the singular values kept.
  const Eigen::VectorXd projected = svd.matrixU().transpose() * b;
  Eigen::VectorXd scaled = Eigen::VectorXd::Zero(s.size());
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    if (s(i) >= cutoff && s(i) > 0.0) scaled(i) = projected(i) / s(i);
  }
  Eigen::VectorXd x = svd.matrixV() * scaled;
  if (!x.allFinite()) return std::nullopt;
  return x;
}

Vector3d axis_point(const Matrix3d& r, const Vector3d& t, const Vector3d& axis, double h) {
  const Eigen::MatrixXd system = Matrix3d::Identity() - r;
  const Eigen::VectorXd rhs = t - h * axis;
  const std::optional<Eigen::VectorXd> point = min_norm_solve(system, rhs);
  if (!point) return Vector3d::Zero();
  return *point;
}

models::JointPrediction solve_edge(const std::string& parent, const std::string& child, const Matrix3d& rel_r,
                                    const Vector3d& rel_t, const models::Vec3& interface) {
  const AngleAxis turn = rot_angle_axis(rel_r);
  const double trans = rel_t.norm();
  models::JointPrediction joint{.parent = parent, .child = child, .confidence = MEASURED_CONFIDENCE};
  if (turn.angle < ANGLE_EPS && trans < TRANS_EPS) {
    joint.kind = models::JointKind::FIXED;
    joint.origin_xyz = interface;
    joint.source = "multipose:fixed";
    return joint;
  }
  if (turn.angle >= ANGLE_EPS) {
    const double h = turn.axis.dot(rel_t);
    if (std::abs(h) <= SCREW_PITCH_MAX || std::abs(h) < 0.5 * trans + 1e-12) {
      const Vector3d p0 = axis_point(rel_r, rel_t, turn.axis, h);
      joint.kind = models::JointKind::REVOLUTE;
      joint.axis = turn.axis;
      joint.origin_xyz = p0 + (interface - p0).dot(turn.axis) * turn.axis;
      joint.limits = std::pair{0.0, turn.angle};
      joint.source = "multipose:revolute";
      return joint;
    }
    // A slide along the axis that dominates the motion: the rotation is not
    // represented.
  }
  joint.kind = models::JointKind::PRISMATIC;
  joint.axis = trans == 0.0 ? rel_t : Vector3d(rel_t / trans);
  joint.origin_xyz = interface;
  joint.limits = std::pair{0.0, trans};
  joint.source = "multipose:prismatic";
  return joint;
}

}  // namespace vantorel::ingest
