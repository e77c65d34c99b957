#pragma once
// Triangle meshes built in code for tests.

#include <string>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::test_support {

// Axis-aligned box: 8 shared vertices, 12 faces wound outward.
mesh::TriMesh box_mesh(const mesh::Vec3& extents = mesh::Vec3::Ones(),
                       const mesh::Vec3& center = mesh::Vec3::Zero());

// Regular tetrahedron-like solid: 4 vertices, 4 outward faces.
mesh::TriMesh tetra_mesh(double scale = 1.0, const mesh::Vec3& offset = mesh::Vec3::Zero());

// The same triangles with three vertices of their own per face (a soup, as
// an STL file stores it).
mesh::TriMesh triangle_soup(const mesh::TriMesh& mesh);

// A flat unit square in the z = 0 plane made of two triangles, facing +z.
mesh::TriMesh unit_square();

// One triangle (0,0,0), (1,0,0), (0,1,0) moved by `offset`: a body of three
// vertices.
mesh::TriMesh lone_triangle(const mesh::Vec3& offset = mesh::Vec3::Zero());

// The mesh with `offset` added to every vertex.
mesh::TriMesh translated(mesh::TriMesh mesh, const mesh::Vec3& offset);

// A Collada document of `mesh` (geometry "g") on one node, or on the
// `nodes` given (elements of the visual scene), whose asset block holds
// `unit` (a "<unit .../>" element, or nothing) and Z_UP.
std::string collada_text(const mesh::TriMesh& mesh, const std::string& unit, const std::string& nodes = "");

}  // namespace vantorel::test_support
