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
SurfaceSample sample_surface(const TriMesh& mesh, Index count,
                             std::optional<std::uint64_t> seed = std::nullopt);

}  // namespace vantorel::mesh
