#pragma once
// Forward kinematics of a URDF document for round-trip tests: an independent
// reader (KDL's URDF parser) places every link at zero joint position or at
// any other, so a test can compare the frames we wrote against the frames we
// meant.

#include <map>
#include <string>

#include <Eigen/Geometry>

namespace vantorel::test_support {

// Each link's frame in the root link's frame, keyed by link name (fixed
// joints included), every joint at its position in `joint_positions` (by
// joint name; 0 when not given; KDL knows no mimic joints, so a follower's
// position must be given too). `path_or_xml` is the URDF text itself when it
// starts with '<' after leading whitespace, otherwise a file path. Throws
// std::runtime_error when the document cannot be read or parsed, or when the
// build has no KDL.
std::map<std::string, Eigen::Isometry3d> urdf_link_world_poses(
    const std::string& path_or_xml, const std::map<std::string, double>& joint_positions = {});

// Each movable joint's axis in the root link's frame with every joint at
// zero, a unit vector, keyed by the joint's child link (KDL's reading).
// Throws as urdf_link_world_poses does.
std::map<std::string, Eigen::Vector3d> urdf_joint_axes_in_root(const std::string& path_or_xml);

}  // namespace vantorel::test_support
