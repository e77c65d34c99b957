/*
 * Shrinks a triangle mesh by letting meshoptimizer pick the surviving triangles, then rebuilds a
 * compact mesh from the input's own vertices. The budget check runs whichever decimator it is
 * handed, and turns a throw or a faceless result into nullopt so the caller goes on with its
 * input.
 */
#include "vantorel/collision/decimation.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <meshoptimizer.h>

namespace vantorel::collision {

using mesh::Index;
using mesh::TriMesh;

std::optional<TriMesh> quadric_decimation(const TriMesh& input, Index target_faces) {
  mesh::check_face_indices(input);
  if (input.num_vertices() > std::numeric_limits<std::uint32_t>::max()) {
    throw mesh::MeshError("decimation takes at most 2^32 vertices, got " + std::to_string(input.num_vertices()));
  }
  TriMesh out;
  if (input.empty() || target_faces < 1) return out;

  const auto n_vertices = static_cast<std::size_t>(input.num_vertices());
  std::vector<float> positions(n_vertices * 3);
  // Single precision only steers the collapses; output coordinates are copied from the input.
  // Reading data() straight through relies on x, y, z lying together per vertex.
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<float>(input.vertices.data()[i]);
  std::vector<unsigned int> indices(static_cast<std::size_t>(input.faces.size()));
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<unsigned int>(input.faces.data()[i]);

  // The error bound is the whole extent: the face count, not the error, is
  // what callers ask for; the quadric order still collapses the flattest
  // edges first.
  std::vector<unsigned int> kept(indices.size());
  // Sizes here count indices, not faces: a target of 6000 faces asks for 18000.
  const std::size_t kept_count =
      meshopt_simplify(kept.data(), indices.data(), indices.size(), positions.data(), n_vertices, sizeof(float) * 3,
                       static_cast<std::size_t>(target_faces) * 3, 1.0f, 0, nullptr);

  // Compact to the used vertices, keeping their input order.
  std::vector<Index> remap(n_vertices, -1);
  // Zero only marks a vertex as used; the next loop turns marks into new numbers. With vertices 1
  // and 3 of four used, remap goes from -1,0,-1,0 to -1,0,-1,1.
  for (std::size_t i = 0; i < kept_count; ++i) remap[kept[i]] = 0;
  Index used = 0;
  for (auto& r : remap) {
    if (r == 0) r = used++;
  }
  out.vertices.resize(used, 3);
  for (std::size_t v = 0; v < n_vertices; ++v) {
    if (remap[v] >= 0) out.vertices.row(remap[v]) = input.vertices.row(static_cast<Index>(v));
  }
  out.faces.resize(static_cast<Index>(kept_count / 3), 3);
  for (std::size_t i = 0; i < kept_count; ++i) out.faces.data()[i] = remap[kept[i]];
  return out;
}

std::optional<TriMesh> decimate_over_budget(const TriMesh& mesh, Index max_faces, const Decimator& decimator) {
  if (mesh.num_faces() <= max_faces) return std::nullopt;
  std::optional<TriMesh> decimated;
  try {
    decimated = decimator(mesh, max_faces);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A decimator's own nullopt skips this test and is returned below unchanged.
  if (decimated && decimated->num_faces() == 0) return std::nullopt;
  return decimated;
}

}  // namespace vantorel::collision
