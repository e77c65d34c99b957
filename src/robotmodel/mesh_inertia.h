#pragma once
// Exact mass properties of a closed triangle mesh of uniform density.

#include <cstdint>

#include <Eigen/Core>

#include "robotmodel/values.h"

namespace robotmodel {

// N x 3 vertex positions and M x 3 vertex indices, one row per triangle.
using VertexArray = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::RowMajor>;
using FaceArray = Eigen::Matrix<std::int64_t, Eigen::Dynamic, 3, Eigen::RowMajor>;

// The inertia tensor (kg m^2) of the solid of uniform density and total mass
// `mass` (kg) bounded by the triangles, about its centre of mass, in the axes
// of the vertex coordinates (metres). The volume integrals are exact for a
// closed, consistently wound surface (divergence theorem over each triangle);
// a surface wound inside out gives the same tensor. Only vertices that faces
// reference are read.
//
// Throws RobotModelError for no triangles, an index out of range or a
// non-finite referenced vertex; RobotPhysicsError for a negative or
// non-finite mass, triangles that enclose no volume, or a result that is no
// physical tensor (an open or self-crossing surface).
InertiaTensor calculate_mesh_inertia_from_triangles(const Eigen::Ref<const VertexArray>& vertices,
                                                    const Eigen::Ref<const FaceArray>& faces, double mass);

}  // namespace robotmodel
