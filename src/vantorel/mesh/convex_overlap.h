#pragma once
// Overlap of two convex bodies, each the convex hull of its points, as a
// physics engine's convex collision sees them: whether they intersect
// (GJK on the Minkowski difference), and the direction along which they
// overlap least among the hulls' face normals and by how much. A body cut
// by a plane is hull_clip.h.

#include <optional>
#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Whether the hulls of `a` and `b` (N x 3, at least one point each) share a
// point; touching counts. Deterministic; at most 64 GJK iterations, after
// which the answer is "intersect" (a pair that close is in contact).
bool hulls_intersect(const Points& a, const Points& b);

// The least overlap of two intersecting hulls along their face normals:
// the unit direction `normal` from A towards B, and the interval along it
// where they overlap, [low, high] (low = B's lowest extent, high = A's
// highest; depth = high - low > 0). Nullopt when a face plane separates them
// by more than `margin` (0: any gap; a margin also takes bodies nearer than
// it, the depth then down to -margin).
struct Overlap {
  Vec3 normal = Vec3::UnitZ();
  double low = 0.0;
  double high = 0.0;
  double depth() const { return high - low; }
};
std::optional<Overlap> least_overlap(const TriMesh& hull_a, const TriMesh& hull_b, double margin = 0.0);

// What the overlap checks read of a hull's faces, worked out once for a
// hull checked against many others: its distinct unit outward face normals
// (near-duplicates once, in face order) with a vertex of the face each came
// from, how far its farthest vertex lies from the origin, and which
// vertices its edges join. Made for the hull it was made from; handed
// another, the checks give wrong answers.
struct HullFaces {
  std::vector<Vec3> normals;
  std::vector<Index> corner;  // a vertex of each normal's face
  double reach = 0.0;
  bool bounded = false;       // every vertex and normal finite, well inside double range
  // Vertex v's neighbours along the faces' edges are
  // neighbours[first[v]] .. neighbours[first[v + 1]] (empty without faces).
  std::vector<Index> first;
  std::vector<Index> neighbours;
};
HullFaces hull_faces(const TriMesh& hull);

// As above, with the hulls' faces made beforehand: the same answer, bit for
// bit.
std::optional<Overlap> least_overlap(const TriMesh& hull_a, const HullFaces& faces_a, const TriMesh& hull_b,
                                     const HullFaces& faces_b, double margin = 0.0);

// The overlap along `axis` or its opposite, whichever is less (a unit
// vector); nullopt when the hulls are apart along it.
std::optional<Overlap> overlap_along(const TriMesh& hull_a, const TriMesh& hull_b, const Vec3& axis,
                                     double margin = 0.0);

// The least overlap among the hulls' face normals that lie across `axis`
// (|n . axis| <= `across`), or nullopt when none does or one separates them.
std::optional<Overlap> least_overlap_across(const TriMesh& hull_a, const TriMesh& hull_b, const Vec3& axis,
                                            double across = 0.1, double margin = 0.0);
std::optional<Overlap> least_overlap_across(const TriMesh& hull_a, const HullFaces& faces_a, const TriMesh& hull_b,
                                            const HullFaces& faces_b, const Vec3& axis, double across = 0.1,
                                            double margin = 0.0);

}  // namespace vantorel::mesh
