#pragma once
// Closest-point and ray queries on a triangle mesh through a bounding-volume
// hierarchy of our own. The BVH copies what it needs; the mesh may go away.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

struct ClosestPoint {
  Vec3 point = Vec3::Zero();
  double distance = 0.0;
  Index face = -1;
};

struct RayHit {
  Vec3 point = Vec3::Zero();
  double t = 0.0;  // distance along the (normalised) direction
  Index face = -1;
};

class MeshBvh {
 public:
  explicit MeshBvh(MeshRef mesh);
  ~MeshBvh();
  MeshBvh(MeshBvh&&) noexcept;
  MeshBvh& operator=(MeshBvh&&) noexcept;

  // The memory the tree holds (it copies the vertices its triangles use).
  std::size_t bytes() const;

  // Closest point on the surface; face -1 for a mesh without faces.
  ClosestPoint closest_point(const Vec3& query) const;
  std::vector<ClosestPoint> closest_points(const Points& queries) const;
  // The same looking no farther than `max_distance` (inclusive): a query with
  // no surface that near gets face -1 and distance +inf, and costs little.
  ClosestPoint closest_within(const Vec3& query, double max_distance) const;
  std::vector<ClosestPoint> closest_points(const Points& queries, double max_distance) const;
  // First hit along the ray from `origin` in `direction`, nullopt when none.
  std::optional<RayHit> first_hit(const Vec3& origin, const Vec3& direction) const;
  // Every hit along the ray, nearest first.
  std::vector<RayHit> all_hits(const Vec3& origin, const Vec3& direction) const;
  // Inside test for a closed mesh by ray parity.
  bool contains(const Vec3& point) const;
  // The faces of this mesh and of `other` near each other, each list
  // ascending: a superset of the faces within `distance` of the other
  // surface (none farther than 21 times it), found by walking both trees
  // together, so far-apart regions cost nothing and close ones are taken by
  // whole subtrees.
  std::pair<std::vector<Index>, std::vector<Index>> faces_near(const MeshBvh& other, double distance) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::mesh
