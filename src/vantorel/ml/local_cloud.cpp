#include "vantorel/ml/local_cloud.h"

#include <optional>

#include "vantorel/determinism.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"

namespace vantorel::ml {

mesh::Points sample_points(const mesh::TriMesh& m, mesh::Index n) {
  if (m.num_faces() > 0) {
    try {
      return mesh::sample_surface(m, n).points;
    } catch (const mesh::MeshError&) {
      // Zero area or bad indices: the vertices stand in.
    }
  }
  mesh::Points out = mesh::Points::Zero(n, 3);
  if (m.num_vertices() == 0) return out;
  util::Rng rng = determinism::sample_rng();
  for (mesh::Index k = 0; k < n; ++k) {
    out.row(k) = m.vertices.row(static_cast<mesh::Index>(rng.below(static_cast<std::uint64_t>(m.num_vertices()))));
  }
  return out;
}

LocalCloud local_cloud(const mesh::TriMesh& parent_m, const mesh::TriMesh& child_m, const models::Vec3& interface) {
  const std::optional<mesh::Bounds> box = mesh::bounds(child_m);
  if (!box) throw mesh::MeshError("the child mesh has no faces to take a box of");
  double radius = (box->extents() / 2.0).norm();
  if (radius == 0.0) radius = 1.0;
  LocalCloud cloud = LocalCloud::Zero(2 * POINTS_PER_PART, 4);
  const mesh::Points parent = sample_points(parent_m, POINTS_PER_PART);
  const mesh::Points child = sample_points(child_m, POINTS_PER_PART);
  for (mesh::Index k = 0; k < POINTS_PER_PART; ++k) {
    for (int c = 0; c < 3; ++c) {
      cloud(k, c) = static_cast<float>((parent(k, c) - interface(c)) / radius);
      cloud(POINTS_PER_PART + k, c) = static_cast<float>((child(k, c) - interface(c)) / radius);
    }
    cloud(POINTS_PER_PART + k, 3) = 1.0F;
  }
  return cloud;
}

}  // namespace vantorel::ml
