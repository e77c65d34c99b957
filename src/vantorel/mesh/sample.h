#pragma once
// Seeded, area-weighted surface sampling.

#include <cstdint>
#include <optional>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

struct SurfaceSample {
  Points points;                   // count x 3
  std::vector<Index> face_index;   // the face each point lies on
};

// `count` points uniformly distributed over the surface by area. Each call
// makes its own generator from `seed` (the sample seed when not given), so
// the same mesh, count and seed always give the same points. Throws MeshError
// for a mesh without faces or of zero area.
SurfaceSample sample_surface(MeshRef mesh, Index count,
                             std::optional<std::uint64_t> seed = std::nullopt);

// What to do with the vertices in sample_or_vertices.
enum class VertexUse {
  kFallbackOnly,  // the sample alone; the vertices only when it cannot be drawn
  kAppend,        // the sample followed by every vertex
};

// sample_surface's points, or the mesh's vertices when the surface cannot
// be sampled (no faces, zero area, bad face indices): a part that cannot be
// sampled still has its vertices to offer. With VertexUse::kAppend a drawn
// sample is followed by all vertices. The seed (the sample seed when not
// given) is read outside the fallback, so a malformed VANTOREL_SEED throws
// as a configuration error instead of looking like an unsampleable mesh.
Points sample_or_vertices(MeshRef mesh, Index count, std::optional<std::uint64_t> seed = std::nullopt,
                          VertexUse vertices = VertexUse::kFallbackOnly);

}  // namespace vantorel::mesh
