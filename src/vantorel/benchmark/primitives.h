#pragma once
// Closed triangle meshes of the URDF primitives, centred on their origin,
// faces wound outwards: what a description's box, sphere and cylinder
// visuals look like when they are shown to joint inference.

#include "vantorel/mesh/trimesh.h"

namespace vantorel::benchmark {

// Full edge lengths along x, y, z: 8 vertices, 12 triangles.
mesh::TriMesh box_mesh(const mesh::Vec3& extents);

// An icosahedron subdivided twice and pushed onto the sphere: 162 vertices,
// 320 triangles.
mesh::TriMesh icosphere_mesh(double radius);

// Axis along z, from -height/2 to +height/2, `sides` sides (at least 3; a
// side starts at +x), both caps closed.
mesh::TriMesh cylinder_mesh(double radius, double height, int sides = 32);

}  // namespace vantorel::benchmark
