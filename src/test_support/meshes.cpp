#include "test_support/meshes.h"

namespace vantorel::test_support {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;

TriMesh box_mesh(const Vec3& extents, const Vec3& center) {
  TriMesh m;
  m.vertices.resize(8, 3);
  for (Index i = 0; i < 8; ++i) {
    const Vec3 unit((i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5);
    m.vertices.row(i) = (unit.cwiseProduct(extents) + center).transpose();
  }
  m.faces.resize(12, 3);
  m.faces << 0, 2, 1, 1, 2, 3,  // z-
      4, 5, 6, 5, 7, 6,         // z+
      0, 1, 4, 1, 5, 4,         // y-
      2, 6, 3, 3, 6, 7,         // y+
      0, 4, 2, 2, 4, 6,         // x-
      1, 3, 5, 3, 7, 5;         // x+
  return m;
}

TriMesh tetra_mesh(double scale, const Vec3& offset) {
  TriMesh m;
  m.vertices.resize(4, 3);
  m.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
  m.vertices *= scale;
  m.vertices.rowwise() += offset.transpose();
  m.faces.resize(4, 3);
  m.faces << 0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3;
  return m;
}

TriMesh triangle_soup(const TriMesh& mesh) {
  TriMesh out;
  out.vertices.resize(mesh.num_faces() * 3, 3);
  out.faces.resize(mesh.num_faces(), 3);
  for (Index f = 0; f < mesh.num_faces(); ++f) {
    for (Index k = 0; k < 3; ++k) {
      out.vertices.row(3 * f + k) = mesh.vertices.row(mesh.faces(f, k));
      out.faces(f, k) = 3 * f + k;
    }
  }
  return out;
}

TriMesh unit_square() {
  TriMesh m;
  m.vertices.resize(4, 3);
  m.vertices << 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0;
  m.faces.resize(2, 3);
  m.faces << 0, 1, 2, 0, 2, 3;
  return m;
}

TriMesh lone_triangle(const Vec3& offset) {
  TriMesh t;
  t.vertices.resize(3, 3);
  t.vertices << 0, 0, 0, 1, 0, 0, 0, 1, 0;
  t.vertices.rowwise() += offset.transpose();
  t.faces.resize(1, 3);
  t.faces << 0, 1, 2;
  return t;
}

TriMesh translated(TriMesh mesh, const Vec3& offset) {
  mesh.vertices.rowwise() += offset.transpose();
  return mesh;
}

}  // namespace vantorel::test_support
