#pragma once
// Forward kinematics of a URDF document for round-trip tests: an independent
// reader (KDL's URDF parser) places every link at zero joint position, so a
// test can compare the frames we wrote against the frames we meant.

#include <map>
#include <string>

#include <Eigen/Geometry>

namespace vantorel::test_support {

// Each link's frame in the root link's frame at zero joint position, keyed by
// link name (fixed joints included). `path_or_xml` is the URDF text itself
// when it starts with '<' after leading whitespace, otherwise a file path.
// Throws std::runtime_error when the document cannot be read or parsed, or
// when the build has no KDL.
std::map<std::string, Eigen::Isometry3d> urdf_link_world_poses(const std::string& path_or_xml);

}  // namespace vantorel::test_support
