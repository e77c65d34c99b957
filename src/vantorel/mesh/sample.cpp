#include "vantorel/mesh/sample.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/determinism.h"
#include "vantorel/util/random.h"

namespace vantorel::mesh {

SurfaceSample sample_surface(MeshRef mesh, Index count, std::optional<std::uint64_t> seed) {
  check_face_indices(mesh);
  if (count < 0) throw MeshError("sample count must not be negative, got " + std::to_string(count));
  if (mesh.num_faces() == 0) throw MeshError("cannot sample the surface of a mesh without faces");
  std::vector<double> cumulative(static_cast<std::size_t>(mesh.num_faces()));
  double total = 0.0;
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    total += 0.5 * (b - a).cross(c - a).norm();
    cumulative[f] = total;
  }
  if (!(total > 0.0) || !std::isfinite(total)) {
    throw MeshError("cannot sample a surface of area " + std::to_string(total));
  }
  util::Rng rng(seed ? *seed : static_cast<std::uint64_t>(determinism::sample_seed()));

  // First every face pick (a uniform draw scaled to the total area, then the
  // first face whose running area reaches it), then two draws per point for
  // its place on the face, in point order.
  SurfaceSample out;
  out.face_index.resize(static_cast<std::size_t>(count));
  for (Index i = 0; i < count; ++i) {
    const double pick = rng.uniform() * total;
    out.face_index[i] = std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin();
  }
  out.points.resize(count, 3);
  for (Index i = 0; i < count; ++i) {
    double u = rng.uniform();
    double w = rng.uniform();
    // Draws past the diagonal of the unit square fold back into the triangle.
    if (u + w > 1.0) {
      u = 1.0 - u;
      w = 1.0 - w;
    }
    const Index f = out.face_index[i];
    const Vec3 a = mesh.vertices.row(mesh.faces(f, 0)).transpose();
    const Vec3 b = mesh.vertices.row(mesh.faces(f, 1)).transpose();
    const Vec3 c = mesh.vertices.row(mesh.faces(f, 2)).transpose();
    out.points.row(i) = ((b - a) * u + (c - a) * w + a).transpose();
  }
  return out;
}

Points sample_or_vertices(MeshRef mesh, Index count, std::optional<std::uint64_t> seed, VertexUse vertices) {
  const std::uint64_t resolved = seed ? *seed : static_cast<std::uint64_t>(determinism::sample_seed());
  SurfaceSample sample;
  try {
    sample = sample_surface(mesh, count, resolved);
  } catch (const MeshError&) {
    return mesh.vertices;
  }
  if (vertices == VertexUse::kFallbackOnly) return std::move(sample.points);
  Points cloud(sample.points.rows() + mesh.vertices.rows(), 3);
  cloud << sample.points, mesh.vertices;
  return cloud;
}

}  // namespace vantorel::mesh
