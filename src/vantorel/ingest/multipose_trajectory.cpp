#include "vantorel/ingest/multipose_trajectory.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/LU>

#include "vantorel/ingest/multipose_motion.h"

namespace vantorel::ingest {
namespace {

using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::Vector3d;

// The pose as a homogeneous matrix whose bottom row is 0 0 0 1, whatever the
// given one held there.
Matrix4d homogeneous(const Matrix4d& pose) { return as_rt(pose).matrix(); }

// The general inverse (not the rigid shortcut: a block that is not a pure
// rotation is inverted as it is).
Matrix4d general_inverse(const Matrix4d& m) {
  const Eigen::FullPivLU<Matrix4d> lu(m);
  if (!lu.isInvertible()) throw std::domain_error("Singular matrix");
  return lu.inverse();
}

void require_finite(const std::vector<Matrix4d>& poses) {
  for (std::size_t k = 0; k < poses.size(); ++k) {
    if (!poses[k].topRows<3>().allFinite()) {
      throw std::invalid_argument("pose " + std::to_string(k) + " holds a non-finite number");
    }
  }
}

// Frame k's motion from rest, decomposed.
struct Frame {
  Matrix3d r;
  Vector3d t;
  AngleAxis turn;
  double distance;
};

models::JointPrediction fixed_result(const std::string& parent, const std::string& child, const models::Vec3& at) {
  return {.parent = parent, .child = child, .origin_xyz = at, .confidence = TRAJECTORY_CONFIDENCE,
          .source = "motion:fixed"};
}

models::JointPrediction revolute_result(const std::vector<Frame>& frames, const Vector3d& ref_axis,
                                        models::JointPrediction joint, const models::Vec3& interface) {
  Vector3d acc = Vector3d::Zero();
  std::vector<double> signed_angles{0.0};
  Eigen::MatrixXd rows(3 * static_cast<Eigen::Index>(frames.size()), 3);
  Eigen::VectorXd rhs(rows.rows());
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const Frame& f = frames[k];
    // Every frame's axis is turned into the reference hemisphere, so frames
    // on the far side of rest count as negative angles about one axis.
    const double sign = f.turn.axis.dot(ref_axis) >= 0.0 ? 1.0 : -1.0;
    const Vector3d u = sign * f.turn.axis;
    acc += f.turn.angle * u;
    signed_angles.push_back(sign * f.turn.angle);
    // The screw relation of frame k for a point p of its axis line.
    const double h = u.dot(f.t);
    const auto at = 3 * static_cast<Eigen::Index>(k);
    rows.middleRows<3>(at) = Matrix3d::Identity() - f.r;
    rhs.segment<3>(at) = f.t - h * u;
  }
  const double norm = acc.norm();
  const Vector3d axis = acc / (norm == 0.0 ? 1.0 : norm);
  // The system is rank-deficient along the axis: the minimum-norm solution
  // fixes the point along the line.
  const std::optional<Eigen::VectorXd> solved = min_norm_solve(rows, rhs);
  const Vector3d p0 = solved ? Vector3d(*solved) : Vector3d::Zero();
  joint.kind = models::JointKind::REVOLUTE;
  joint.axis = axis;
  joint.origin_xyz = p0 + (interface - p0).dot(axis) * axis;
  joint.limits = std::pair{*std::min_element(signed_angles.begin(), signed_angles.end()),
                           *std::max_element(signed_angles.begin(), signed_angles.end())};
  joint.source = "motion:revolute";
  return joint;
}

}  // namespace

models::JointPrediction solve_trajectory(const std::vector<Matrix4d>& relative_poses, const std::string& parent,
                                         const std::string& child, const models::Vec3& interface) {
  require_finite(relative_poses);
  if (relative_poses.size() < 2) return fixed_result(parent, child, interface);
  const Matrix4d inv0 = general_inverse(homogeneous(relative_poses.front()));
  std::vector<Frame> frames;
  frames.reserve(relative_poses.size() - 1);
  for (std::size_t k = 1; k < relative_poses.size(); ++k) {
    const Matrix4d motion = inv0 * homogeneous(relative_poses[k]);
    Frame f{.r = motion.topLeftCorner<3, 3>(), .t = motion.topRightCorner<3, 1>(), .turn = {}, .distance = 0.0};
    f.turn = rot_angle_axis(f.r);
    f.distance = f.t.norm();
    frames.push_back(f);
  }
  const auto by_angle = [](const Frame& a, const Frame& b) { return a.turn.angle < b.turn.angle; };
  const auto by_distance = [](const Frame& a, const Frame& b) { return a.distance < b.distance; };
  // max_element keeps the first of equal maxima.
  const Frame& ref = *std::max_element(frames.begin(), frames.end(), by_angle);
  const Frame& farthest = *std::max_element(frames.begin(), frames.end(), by_distance);
  const double max_angle = ref.turn.angle;
  if (max_angle < ANGLE_EPS && farthest.distance < TRANS_EPS) return fixed_result(parent, child, interface);

  models::JointPrediction joint{.parent = parent, .child = child, .confidence = TRAJECTORY_CONFIDENCE};
  if (max_angle >= ANGLE_EPS) {
    const double h_ref = std::abs(ref.turn.axis.dot(ref.t));
    if (h_ref <= SCREW_PITCH_MAX || h_ref < 0.5 * ref.distance + 1e-12) {
      return revolute_result(frames, ref.turn.axis, std::move(joint), interface);
    }
  }
  // A slide. Its direction is the largest-angle frame's translation, unless
  // that frame did not translate: then the frame that translated most.
  const Frame& slide = ref.distance < TRANS_EPS ? farthest : ref;
  if (slide.distance == 0.0) return fixed_result(parent, child, interface);
  const Vector3d sax = slide.t / slide.distance;
  double lowest = 0.0, highest = 0.0;
  for (const Frame& f : frames) {
    const double travel = f.t.dot(sax);
    lowest = std::min(lowest, travel);
    highest = std::max(highest, travel);
  }
  joint.kind = models::JointKind::PRISMATIC;
  joint.axis = sax;
  joint.origin_xyz = interface;
  joint.limits = std::pair{lowest, highest};
  joint.source = "motion:prismatic";
  return joint;
}

std::vector<Matrix4d> world_relative_poses(const std::vector<Matrix4d>& poses) {
  if (poses.empty()) throw std::invalid_argument("world_relative_poses needs at least the rest pose");
  const Matrix4d inv0 = general_inverse(homogeneous(poses.front()));
  std::vector<Matrix4d> out;
  out.reserve(poses.size());
  // The rest inverse on the right: the world-frame motion from rest.
  for (const Matrix4d& pose : poses) out.push_back(homogeneous(pose) * inv0);
  return out;
}

std::vector<Matrix4d> relative_poses_from_world(const std::vector<Matrix4d>& parent_world,
                                                const std::vector<Matrix4d>& child_world) {
  const std::size_t n = std::min(parent_world.size(), child_world.size());
  std::vector<Matrix4d> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    out.push_back(general_inverse(homogeneous(parent_world[k])) * homogeneous(child_world[k]));
  }
  return out;
}

}  // namespace vantorel::ingest
