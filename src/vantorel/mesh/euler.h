#pragma once
// Roll, pitch and yaw of a rotation, as the URDF writes a pose's turn.

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Roll, pitch, yaw about the fixed (static) X, Y, Z axes, so that
// R = Rz(yaw) Ry(pitch) Rx(roll): the mesh library's euler_from_matrix with
// the axes "sxyz". At gimbal lock (pitch of plus or minus 90 degrees, where
// only roll - yaw or roll + yaw is defined) yaw is set to 0 and roll carries
// the whole turn about the remaining axis.
Vec3 euler_from_matrix_sxyz(const Eigen::Matrix3d& rotation);

}  // namespace vantorel::mesh
