#pragma once
// The triangle mesh every geometry stage shares. Built from vertex and face
// arrays with processing off: nothing is merged, dropped or reordered unless a
// function below is asked to do it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "vantorel/models.h"

namespace vantorel::mesh {

using models::Faces;
using models::Vec3;
using models::Vertices;
using Index = std::int64_t;
// N x 3 point sets (samples, query points) share the vertex layout.
using Points = Vertices;

struct TriMesh {
  Vertices vertices = Vertices(0, 3);
  Faces faces = Faces(0, 3);

  Index num_vertices() const { return vertices.rows(); }
  Index num_faces() const { return faces.rows(); }
  bool empty() const { return faces.rows() == 0; }
};

// Coincident-vertex merge tolerance (coordinates are rounded to 1e-8 before
// comparing), also the height below which a triangle is degenerate.
inline constexpr double kMergeTolerance = 1e-8;

// A mesh operation that cannot be carried out on this input (for example the
// convex hull of flat or too few points). Callers that fall back catch it.
class MeshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws MeshError when a face index lies outside the vertex array. Every
// function that reads vertices through faces checks this first.
void check_face_indices(const TriMesh& mesh);
// The same for a face array and the vertex count it indexes.
void check_face_index_range(const Faces& faces, Index num_vertices);

// A 64-bit fingerprint of a face array and the vertex count it indexes:
// equal arrays give equal values, and any edit changes it but for a 2^-64
// chance. Lets a topology answer travel with arrays that are not re-tested.
std::uint64_t faces_fingerprint(const Faces& faces, Index num_vertices);
// The same over the vertex coordinates' bits as well: equal arrays give equal
// values, and moving any vertex changes it but for a 2^-64 chance.
std::uint64_t mesh_fingerprint(const Vertices& vertices, const Faces& faces);

// A part's mesh as stored (absent faces count as none).
TriMesh part_trimesh(const models::PartMesh& part);

// The meshes one after another in one mesh, faces re-indexed; nothing is
// welded or dropped.
TriMesh concatenate(const std::vector<const TriMesh*>& meshes);
TriMesh concatenate(const std::vector<TriMesh>& meshes);

// A copy with `transform` (4 x 4 homogeneous, may scale or shear) applied to
// every vertex. A transform that mirrors (negative determinant) also reverses
// every face so the surface keeps facing the same way.
TriMesh transformed(const TriMesh& mesh, const Eigen::Matrix4d& transform);
// The same, in place.
void apply_transform(TriMesh& mesh, const Eigen::Matrix4d& transform);

}  // namespace vantorel::mesh
