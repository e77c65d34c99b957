#pragma once
// The joint point cloud the point-cloud network reads: the parent's and the
// child's surface samples in a frame centred on their contact point and
// scaled by the child's bounding radius. Inference builds it here and the
// training tables store the same layout.

#include <array>
#include <string_view>

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/ml/joint_classes.h"
#include "vantorel/models.h"

namespace vantorel::ml {

inline constexpr mesh::Index POINTS_PER_PART = 256;

// 2P x 4 rows: x, y, z relative to the interface point over the child's
// bounding radius (1 when that is 0), then is_child.
using LocalCloud = Eigen::Matrix<float, Eigen::Dynamic, 4, Eigen::RowMajor>;

// `n` points of the mesh: a seeded surface sample when it has faces, else
// `n` vertices drawn with replacement (seeded), else `n` origins. Every call
// starts afresh from the sample seed.
mesh::Points sample_points(const mesh::TriMesh& mesh, mesh::Index n);

// The parent's points then the child's, centred on `interface` and scaled by
// the child's bounding radius; world orientation is kept. Throws
// mesh::MeshError when the child has no faces to take a box of.
LocalCloud local_cloud(const mesh::TriMesh& parent_m, const mesh::TriMesh& child_m, const models::Vec3& interface);

}  // namespace vantorel::ml
