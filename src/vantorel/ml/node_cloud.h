#pragma once
// The assembly graph network's node input: one part's surface cloud, centred
// and scaled to its own size. The graph dataset builder stores it and the
// network's inference builds it here, so both see the same points.

#include <cstdint>
#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::ml {

// Points in every node cloud.
inline constexpr int POINTS_PER_NODE = 256;

// A node's cloud: POINTS_PER_NODE x 3 floats, row-major, centred on the
// points' mean and divided by half the diagonal of the mesh's box (of the
// vertices its faces use; of all vertices when it has no faces; 1 when that
// is zero), world axes kept; and that mean in world metres.
struct NodeCloud {
  std::vector<float> points;
  models::Vec3 centre = models::Vec3::Zero();
};

// Surface samples of a mesh with faces (its vertices when the surface cannot
// be sampled or it has no faces), redrawn by index with replacement to
// POINTS_PER_NODE when their count differs. Every draw comes from `seed`, so
// one mesh and seed always give the same cloud. A mesh without vertices gives
// zeros and a zero centre.
NodeCloud node_cloud(const mesh::TriMesh& mesh, std::uint64_t seed);

}  // namespace vantorel::ml
