/*
 * Fills vertex and face matrices by hand, one row per point or triangle, for shapes whose size and
 * winding a test can know exactly, and writes a mesh out as Collada text. Each mesh comes back by
 * value, so a caller may change one without affecting another.
 */
#include "test_support/meshes.h"

#include <string>

#include "vantorel/util/pytext.h"

namespace vantorel::test_support {

using mesh::Index;
using mesh::TriMesh;
using mesh::Vec3;

TriMesh box_mesh(const Vec3& extents, const Vec3& center) {
  TriMesh m;
  m.vertices.resize(8, 3);
  for (Index i = 0; i < 8; ++i) {
    // The three low bits of i pick the sides in x, y and z, which fixes the numbering the face
    // table below relies on: corner 5 is binary 101, so +x, -y, +z.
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
  // Scaling comes before the shift, so the offset is not scaled: with scale 2 and offset (5, 0, 0)
  // the corner (1, 0, 0) lands at (7, 0, 0).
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
      // Face f owns rows 3f to 3f + 2, so face 2 refers to vertices 6, 7 and 8, and no vertex is
      // shared even where positions are equal.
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

// The mesh is taken by value, so the shift works on the function's own copy.
TriMesh translated(TriMesh mesh, const Vec3& offset) {
  mesh.vertices.rowwise() += offset.transpose();
  return mesh;
}

std::string collada_text(const mesh::TriMesh& mesh, const std::string& unit, const std::string& nodes) {
  std::string positions;
  for (mesh::Index v = 0; v < mesh.num_vertices(); ++v) {
    for (int k = 0; k < 3; ++k) positions += util::float_repr(mesh.vertices(v, k)) + " ";
  }
  std::string corners;
  // The indices are read in storage order, so the list holds whole triangles only while the face
  // matrix is stored row by row.
  for (mesh::Index i = 0; i < mesh.faces.size(); ++i) corners += std::to_string(mesh.faces.data()[i]) + " ";
  // The float array counts numbers and the accessor counts vertices of stride 3: 24 and 8 for a
  // box. The unit and nodes strings go in unescaped, and nodes given by the caller must refer to
  // geometry "#g" themselves.
  const std::string nv = std::to_string(mesh.num_vertices());
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
         "  <asset>" + unit + "<up_axis>Z_UP</up_axis></asset>\n"
         "  <library_geometries><geometry id=\"g\" name=\"g\"><mesh>\n"
         "    <source id=\"pos\"><float_array id=\"pos-array\" count=\"" + std::to_string(3 * mesh.num_vertices()) +
         "\">" + positions + "</float_array>\n"
         "      <technique_common><accessor source=\"#pos-array\" count=\"" + nv + "\" stride=\"3\">\n"
         "        <param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>\n"
         "      </accessor></technique_common></source>\n"
         "    <vertices id=\"vtx\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>\n"
         "    <triangles count=\"" + std::to_string(mesh.num_faces()) +
         "\"><input semantic=\"VERTEX\" source=\"#vtx\" offset=\"0\"/><p>" + corners + "</p></triangles>\n"
         "  </mesh></geometry></library_geometries>\n"
         "  <library_visual_scenes><visual_scene id=\"scene\">\n"
         + (nodes.empty() ? std::string("<node id=\"body\" name=\"body\"><instance_geometry url=\"#g\"/></node>") : nodes) +
         "\n"
         "  </visual_scene></library_visual_scenes>\n"
         "  <scene><instance_visual_scene url=\"#scene\"/></scene>\n"
         "</COLLADA>\n";
}

}  // namespace vantorel::test_support
