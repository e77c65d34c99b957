#pragma once
// The geometric core of the multi-pose joint solver: rigid motions read from
// poses, the rigid fit of one point set onto a corresponding one, the angle
// and axis of a rotation, a point on a motion's axis line, and the
// classification of one parent-to-child relative motion as a fixed, revolute
// or prismatic joint. Lengths in metres, angles in radians; every function is
// pure and may run on any thread.

#include <numbers>
#include <optional>
#include <string>

#include <Eigen/Core>

#include "vantorel/models.h"

namespace vantorel::ingest {

// A rotation below this angle is no rotation (1.5 degrees).
inline constexpr double ANGLE_EPS = 1.5 * std::numbers::pi / 180.0;
// A translation shorter than this is no translation, metres.
inline constexpr double TRANS_EPS = 0.0001;
// A slide along the rotation axis up to this length still leaves a rotation
// revolute, metres.
inline constexpr double SCREW_PITCH_MAX = 0.005;
// The confidence of every joint the edge classifier measures.
inline constexpr double MEASURED_CONFIDENCE = 0.99;

// x -> r * x + t.
struct RigidMotion {
  Eigen::Matrix3d r = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();

  // The same motion as a homogeneous matrix (bottom row 0 0 0 1).
  Eigen::Matrix4d matrix() const;
};

// A pose as a rigid motion: the upper-left 3x3 block and the first three
// entries of the fourth column (the bottom row is neither read nor checked),
// or the pair itself.
RigidMotion as_rt(const Eigen::Matrix4d& pose);
RigidMotion as_rt(const Eigen::Matrix3d& r, const Eigen::Vector3d& t);

// The rigid motion that carries the rows of `a` onto the corresponding rows
// of `b` in the least-squares sense (Kabsch). R is always a proper rotation
// (determinant +1), also for a mirror image. The two sets must have the same
// number of rows; nothing else is checked.
RigidMotion kabsch_fit(const models::Vertices& a, const models::Vertices& b);

// The rigid fit and how well it fits: the root-mean-square distance between
// the moved rows of `a` and the rows of `b`, and the diagonal of the box of
// `a`'s rows. One pass over the points.
struct RigidFit {
  RigidMotion motion;
  double rms = 0.0;
  double diagonal = 0.0;
};
RigidFit fit_rigid(const models::Vertices& a, const models::Vertices& b);

// Angle in [0, pi] and unit axis of a rotation matrix; the axis turns `r` by
// +angle (right-hand rule). No rotation (angle below 1e-9) gives (0, +z); a
// half turn, where the skew part vanishes, takes the eigenvector of the
// eigenvalue nearest 1, in the sign the eigen-solver gives it.
struct AngleAxis {
  double angle = 0.0;
  Eigen::Vector3d axis = Eigen::Vector3d::UnitZ();
};
AngleAxis rot_angle_axis(const Eigen::Matrix3d& r);

// The minimum-norm least-squares solution of a * x = b, singular values
// below machine epsilon x max(rows, columns) x the largest counting as zero;
// nullopt when the system or its solution holds a non-finite number.
std::optional<Eigen::VectorXd> min_norm_solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b);

// A point on the axis line of the motion (r, t) with unit `axis` and axial
// translation `h`: the minimum-norm least-squares solution of
// (I - r) p = t - h * axis, singular values below 3 x machine epsilon x the
// largest counting as zero, which for a proper rotation is the point of the
// line nearest the origin. A solve that gives non-finite numbers gives the
// zero vector.
Eigen::Vector3d axis_point(const Eigen::Matrix3d& r, const Eigen::Vector3d& t, const Eigen::Vector3d& axis, double h);

// The joint from `parent` to `child` that the child's motion (rel_r, rel_t),
// expressed in the parent's frame, shows; `interface` is where the two touch,
// in the same frame:
// - no rotation (angle < ANGLE_EPS) and no translation (< TRANS_EPS): fixed at
//   the interface point ("multipose:fixed");
// - a rotation whose slide along its own axis is at most SCREW_PITCH_MAX or
//   below half the whole translation: revolute about the measured axis, its
//   origin the point of the axis line nearest the interface point, limits
//   (0, angle) ("multipose:revolute");
// - otherwise prismatic along the translation at the interface point, limits
//   (0, distance) ("multipose:prismatic").
// Every result has confidence MEASURED_CONFIDENCE; the axis points so that
// the motion is positive.
models::JointPrediction solve_edge(const std::string& parent, const std::string& child, const Eigen::Matrix3d& rel_r,
                                    const Eigen::Vector3d& rel_t, const models::Vec3& interface);

}  // namespace vantorel::ingest
