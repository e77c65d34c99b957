#include "vantorel/mesh/trimesh.h"

#include <string>

#include <Eigen/LU>

namespace vantorel::mesh {

void check_face_indices(const TriMesh& mesh) {
  const Index n = mesh.num_vertices();
  const Index* data = mesh.faces.data();
  const Index count = mesh.faces.size();
  for (Index i = 0; i < count; ++i) {
    if (data[i] < 0 || data[i] >= n) {
      throw MeshError("face " + std::to_string(i / 3) + " uses vertex " + std::to_string(data[i]) +
                      " but the mesh has " + std::to_string(n) + " vertices");
    }
  }
}

TriMesh concatenate(const std::vector<const TriMesh*>& meshes) {
  Index nv = 0;
  Index nf = 0;
  for (const TriMesh* m : meshes) {
    nv += m->num_vertices();
    nf += m->num_faces();
  }
  TriMesh out;
  out.vertices.resize(nv, 3);
  out.faces.resize(nf, 3);
  Index v0 = 0;
  Index f0 = 0;
  for (const TriMesh* m : meshes) {
    out.vertices.middleRows(v0, m->num_vertices()) = m->vertices;
    out.faces.middleRows(f0, m->num_faces()) = m->faces.array() + v0;
    v0 += m->num_vertices();
    f0 += m->num_faces();
  }
  return out;
}

TriMesh concatenate(const std::vector<TriMesh>& meshes) {
  std::vector<const TriMesh*> pointers;
  pointers.reserve(meshes.size());
  for (const TriMesh& m : meshes) pointers.push_back(&m);
  return concatenate(pointers);
}

void apply_transform(TriMesh& mesh, const Eigen::Matrix4d& transform) {
  const Eigen::Matrix3d linear = transform.topLeftCorner<3, 3>();
  const Eigen::Vector3d offset = transform.topRightCorner<3, 1>();
  if (!transform.isIdentity(0.0)) {
    for (Index i = 0; i < mesh.num_vertices(); ++i) {
      const Eigen::Vector3d p = mesh.vertices.row(i).transpose();
      mesh.vertices.row(i) = (linear * p + offset).transpose();
    }
  }
  if (linear.determinant() < 0.0) mesh.faces.col(0).swap(mesh.faces.col(2));
}

TriMesh transformed(const TriMesh& mesh, const Eigen::Matrix4d& transform) {
  TriMesh out = mesh;
  apply_transform(out, transform);
  return out;
}

}  // namespace vantorel::mesh
