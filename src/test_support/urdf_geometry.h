#pragma once
// Pieces shared by the consumer checks of a written URDF: a file's bytes, the
// corner points of a binary STL, an element origin as urdfdom reads it, and
// vectors as text for messages.

#include <filesystem>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <urdf_model/pose.h>

namespace vantorel::test_support {

// The file's bytes; throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Corner points of a binary STL file, as floats widened to doubles.
std::vector<Eigen::Vector3d> stl_points(const std::filesystem::path& path);

// An element's origin as urdfdom read it.
Eigen::Isometry3d isometry_of(const urdf::Pose& pose);

// "(x, y, z)" with nine significant digits.
std::string vec_text(const Eigen::Vector3d& v);

}  // namespace vantorel::test_support
