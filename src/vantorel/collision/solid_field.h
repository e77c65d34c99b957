#pragma once
// Distance to a closed solid, sampled on a voxel grid, for the
// decomposition's second concavity term: how far a piece's hull reaches into
// empty space (across a hole or a notch) where no surface point lies.

#include <array>
#include <optional>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

class SolidField {
 public:
  // Grid of `resolution` voxels along the mesh's longest side. Voxels are
  // solid when their centre is inside the mesh (ray parity) or a surface
  // point in `surface` falls in them. nullopt for a mesh that is not
  // watertight (inside is undefined) or has no extent.
  static std::optional<SolidField> build(const mesh::TriMesh& mesh, const mesh::Points& surface, int resolution);

  // Distance from `p` to the nearest solid voxel centre, less half a voxel
  // diagonal (the grid's own error), never negative; 0 outside the grid.
  double distance(const mesh::Vec3& p) const;
  double voxel_size() const { return size_; }

 private:
  mesh::Vec3 origin_ = mesh::Vec3::Zero();  // corner of voxel (0, 0, 0)
  double size_ = 0.0;
  std::array<int, 3> dims_ = {0, 0, 0};
  std::vector<float> distance_;  // per voxel, x fastest
};

}  // namespace vantorel::collision
