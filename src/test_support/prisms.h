#pragma once
// Closed prisms over polygons in the XY plane, for tests of round and
// not-quite-round shapes (wheels, discs, densely outlined plates).

#include <vector>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::test_support {

// Regular polygon of `sides` corners on a circle of `radius` about the
// origin, counter-clockwise from the angle `phase` (radians) off +x (z = 0).
std::vector<models::Vec3> regular_polygon(int sides, double radius, double phase = 0.0);

// The prism from z = 0 to z = `thickness` over `outline` (counter-clockwise
// around the origin, which lies inside it): two rings of vertices, then the
// two cap centres; caps are fans to the centres; wound outward.
mesh::TriMesh polygon_prism(const std::vector<models::Vec3>& outline, double thickness);

}  // namespace vantorel::test_support
