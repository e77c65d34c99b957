#pragma once
// Quadric decimation of a triangle mesh toward a face count, through
// meshoptimizer. Every stage that shrinks a mesh (part meshes, display
// copies, the decomposition's input) goes through one Decimator so tests can
// hand in a decimator that fails or comes back empty.

#include <functional>
#include <optional>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

// The decimated mesh, or nullopt when the decimator gives no mesh. Throws
// mesh::MeshError for face indices out of range or beyond 32 bits.
using Decimator = std::function<std::optional<mesh::TriMesh>(const mesh::TriMesh&, mesh::Index target_faces)>;

// Quadric-error edge collapses on the mesh as it stands (nothing is welded
// first) until `target_faces` is reached or the topology allows no more; the
// result may miss the target. The result holds only the vertices its faces
// use, in ascending order of their input index, at their input coordinates.
// Without faces, or with a target below 1, the result has no faces.
std::optional<mesh::TriMesh> quadric_decimation(const mesh::TriMesh& mesh, mesh::Index target_faces);

// For a face budget: the decimation toward `max_faces` when the mesh has more
// faces than that and the decimator gives a mesh with faces; nullopt (keep
// the input) otherwise, including when the decimator throws.
std::optional<mesh::TriMesh> decimate_over_budget(const mesh::TriMesh& mesh, mesh::Index max_faces,
                                                  const Decimator& decimator);

}  // namespace vantorel::collision
