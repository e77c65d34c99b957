#pragma once
// Convex hulls through qhull.

#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Hull of a point set as a closed, outward-wound triangle mesh holding only
// the hull's vertices. Throws MeshError when the points are fewer than 4, flat
// or otherwise degenerate.
TriMesh convex_hull(const Points& points);
// Hull of the vertices that the mesh's faces use.
TriMesh convex_hull(MeshRef mesh);

struct HullMeasures {
  double volume = 0.0;
  Vec3 centroid = Vec3::Zero();  // centre of the hull's volume
};

// Volume and centroid of the hull of `points`; throws MeshError as above.
HullMeasures hull_measures(const Points& points);

// The convex polygon of points in a plane, counter-clockwise from the
// lowest-x (then lowest-y) point, collinear and repeated points left out
// (Andrew's monotone chain); fewer than three points come back as given,
// sorted.
std::vector<Eigen::Vector2d> convex_hull_2d(std::vector<Eigen::Vector2d> points);

}  // namespace vantorel::mesh
