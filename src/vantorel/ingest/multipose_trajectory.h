#pragma once
// The trajectory joint solver: one measured joint from a captured sweep of
// one link, frame 0 being the rest pose. A revolute joint gets one axis and
// one hinge line fitted across all frames; a prismatic joint one slide
// direction with every frame's travel measured along it; the limits are the
// extremes swept, always bracketing rest at 0. Lengths in metres, angles in
// radians, in whatever frame the motions are given (world coordinates when
// fed through world_relative_poses).

#include <string>
#include <vector>

#include <Eigen/Core>

#include "vantorel/models.h"

namespace vantorel::ingest {

// The confidence of every joint the trajectory solver returns.
inline constexpr double TRAJECTORY_CONFIDENCE = 1.0;

// One joint from `relative_poses` (homogeneous matrices, the first the rest;
// each motion is taken relative to it as inverse(T_0) * T_k):
// - fewer than two poses, or no frame turning by ANGLE_EPS or moving by
//   TRANS_EPS: fixed at `interface` ("motion:fixed", no axis, no limits);
// - a rotation whose largest frame slides along its own axis by at most
//   SCREW_PITCH_MAX or by less than half its whole translation: revolute
//   ("motion:revolute"), the axis the angle-weighted mean of the frames' axes
//   turned into the largest frame's hemisphere, the hinge the point of the
//   least-squares axis line nearest `interface`, limits the lowest and
//   highest signed angle (rest 0 included);
// - otherwise prismatic ("motion:prismatic") at `interface`, along the
//   translation of the frame of largest angle, or of the frame that
//   translated most when that one did not translate (under TRANS_EPS);
//   limits the lowest and highest travel along it (rest 0 included).
// Throws std::invalid_argument for a pose holding a non-finite number and
// std::domain_error "Singular matrix" for a rest pose that cannot be
// inverted.
models::JointPrediction solve_trajectory(const std::vector<Eigen::Matrix4d>& relative_poses,
                                         const std::string& parent = "parent", const std::string& child = "child",
                                         const models::Vec3& interface = models::Vec3::Zero());

// A link's world poses over time as world-frame motions from rest:
// T_k * inverse(T_0) for every pose, the first included (the identity within
// rounding). Throws std::invalid_argument for no poses and std::domain_error
// "Singular matrix" for a rest pose that cannot be inverted.
std::vector<Eigen::Matrix4d> world_relative_poses(const std::vector<Eigen::Matrix4d>& poses);

// The child expressed in the parent's frame, inverse(T_parent) * T_child,
// for the pairs taken in step up to the end of the shorter sequence. Throws
// std::domain_error "Singular matrix" for a parent pose that cannot be
// inverted.
std::vector<Eigen::Matrix4d> relative_poses_from_world(const std::vector<Eigen::Matrix4d>& parent_world,
                                                       const std::vector<Eigen::Matrix4d>& child_world);

}  // namespace vantorel::ingest
