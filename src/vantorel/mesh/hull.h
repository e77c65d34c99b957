#pragma once
// Convex hulls through qhull.

#include <optional>
#include <span>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Hull of a point set as a closed, outward-wound triangle mesh holding only
// the hull's vertices. Throws MeshError when the points are fewer than 4, flat
// or otherwise degenerate.
TriMesh convex_hull(const Points& points);
// Hull of the vertices that the mesh's faces use.
TriMesh convex_hull(MeshRef mesh);

// The hull of a small point set by a quickhull of our own, for the many
// hulls that only measure (a decomposition's candidate sides): the same
// convex body as convex_hull's, to the rounding of its plane tests, in a
// quarter of qhull's time on a hundred points, but a flat facet's triangles
// are its own, as are the vertices' order, and nothing is welded. Where a
// step's facets do not close the hull or a point ends above it (points
// near coplanar at the rounding's scale), and where its facets times the
// points grow past what its checks can afford (a dense round surface), the
// set goes to convex_hull. Nullopt for fewer than 4 points, points not
// finite or flat at 1e-12 of their spread (convex_hull throws on those,
// and also on sets under its own absolute size, which this measures).
std::optional<TriMesh> quick_hull(std::span<const Vec3> points);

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
