#pragma once
// Fused shells built in code: the closed marching-cubes surface around the
// points of a grid that lie inside a shape, as a voxel remesh welds bodies
// into the one shell a user would upload.

#include <functional>
#include <utility>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::test_support {

// The surface of the cells of edge `pitch` inside `lo`..`hi` whose centre
// `inside` accepts: closed, two-manifold, wound outward.
mesh::TriMesh voxel_shell(const std::function<bool(const mesh::Vec3&)>& inside, const mesh::Vec3& lo,
                          const mesh::Vec3& hi, double pitch);

// Two balls of `radius` whose centres lie `spacing` apart on the x axis
// (centred on the origin), joined along it by a round bar of radius
// `bar_radius`, as one shell at `pitch`.
mesh::TriMesh dumbbell_shell(double radius, double spacing, double bar_radius, double pitch);

// A closed surface of revolution about the x axis: the profile's (x, radius)
// stations in order, the first and last of radius 0 (the poles), turned with
// `segments` around. Rings of equal radius give sections of exactly equal
// area between them.
mesh::TriMesh lathe_mesh(const std::vector<std::pair<double, double>>& profile, int segments);

// `count` balls of `radius` along x, centres `spacing` apart and centred on
// the origin, each joined to the next by a bar of `bar_radius`, as one
// surface of revolution (`steps` stations per ball side).
mesh::TriMesh lathe_beads(int count, double radius, double spacing, double bar_radius, int steps, int segments);
// Two such balls: a dumbbell.
mesh::TriMesh lathe_dumbbell(double radius, double spacing, double bar_radius, int steps, int segments);

}  // namespace vantorel::test_support
