#pragma once
// The point-cloud training archive: for every usable ground-truth joint of
// the robots under a datasets root, a 512-point cloud of its two parts in a
// joint-local frame, the joint classifier's features and the joint's labels,
// written as pointclouds.npz with pointclouds_meta.json. The cloud layout is
// shared with the point-cloud network's inference.

#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/util/json.h"

namespace vantorel::corpus::training {

inline constexpr mesh::Index POINTS_PER_PART = 256;
inline constexpr std::array<std::string_view, 4> TYPE_CLASSES = {"fixed", "revolute", "continuous", "prismatic"};

// 2P x 4 rows: x, y, z relative to the interface point over the child's
// bounding radius (1 when that is 0), then is_child.
using LocalCloud = Eigen::Matrix<float, Eigen::Dynamic, 4, Eigen::RowMajor>;

// `n` points of the mesh: a seeded surface sample when it has faces, else
// `n` vertices drawn with replacement (seeded), else `n` origins.
mesh::Points sample_points(const mesh::TriMesh& mesh, mesh::Index n);

// The parent's points then the child's, centred on `interface` and scaled by
// the child's bounding radius; world orientation is kept.
LocalCloud local_cloud(const mesh::TriMesh& parent_m, const mesh::TriMesh& child_m, const models::Vec3& interface);

// Builds the archive and its summary into `out_dir` (created first) and
// returns the summary. Throws std::runtime_error "no point-cloud examples
// extracted" without writing anything when no joint gives an example.
Json build_pointclouds(const std::filesystem::path& datasets_root, const std::filesystem::path& out_dir);

// The command vantorel-pointclouds.
int pointclouds_main(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace vantorel::corpus::training
