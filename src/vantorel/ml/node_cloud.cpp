#include "vantorel/ml/node_cloud.h"

#include <utility>

#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/sample.h"
#include "vantorel/util/random.h"

namespace vantorel::ml {

NodeCloud node_cloud(const mesh::TriMesh& mesh, std::uint64_t seed) {
  constexpr mesh::Index n = POINTS_PER_NODE;
  // A surface that cannot be sampled (no faces, zero area, bad indices)
  // still has its vertices.
  mesh::Points points = mesh::sample_or_vertices(mesh, n, seed);
  NodeCloud cloud;
  cloud.points.assign(static_cast<std::size_t>(n) * 3, 0.0F);
  const mesh::Index count = points.rows();
  if (count == 0) return cloud;
  if (count != n) {
    util::Rng rng(seed);
    mesh::Points drawn(n, 3);
    for (mesh::Index i = 0; i < n; ++i) drawn.row(i) = points.row(static_cast<mesh::Index>(rng.below(static_cast<std::uint64_t>(count))));
    points = std::move(drawn);
  }
  cloud.centre = points.colwise().mean().transpose();
  // The mesh's box is that of the vertices its faces use (stray vertices of
  // a mesh file do not widen it); a face-less mesh is measured by all of its
  // vertices.
  const auto box = mesh.faces.rows() > 0 ? mesh::bounds(mesh) : mesh::vertex_bounds(mesh.vertices);
  double radius = box ? box->extents().norm() / 2.0 : 0.0;
  if (radius == 0.0) radius = 1.0;
  for (mesh::Index i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      cloud.points[static_cast<std::size_t>(i * 3 + c)] = static_cast<float>((points(i, c) - cloud.centre(c)) / radius);
    }
  }
  return cloud;
}

}  // namespace vantorel::ml
