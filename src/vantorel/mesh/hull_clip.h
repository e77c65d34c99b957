#pragma once
// A convex body cut by a plane: its hull clipped to a half-space, from the
// hull's own faces where that is sound and by hulling the kept points
// where it is not.

#include <optional>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// The hull `hull` (convex, closed) cut to the half-space normal . x <= offset:
// the hull of its vertices inside and of the points where its edges cross
// the plane. Nullopt when what is left has no volume. Made from the hull's
// own faces, each cut to the half-space, and a cap over the plane, which can
// keep points that lie on the cap's straight sides (where the plane crosses
// one flat face's triangles). Points on the plane a weld's width apart are
// one. Where the faces would still make slivers too thin to give true
// normals, a triangle leaning off the cap or off the face it was cut from
// or turned against it (a joined point lies off its face by up to the
// weld), or a piece that is not closed, the kept points are hulled afresh
// instead (some forty times slower on large hulls).
std::optional<TriMesh> clip_hull(const TriMesh& hull, const Vec3& normal, double offset);

namespace detail {
// The clip from the hull's faces alone, nullopt where clip_hull hulls the
// points instead; and that hull of the points.
std::optional<TriMesh> clip_hull_by_faces(const TriMesh& hull, const Vec3& normal, double offset);
std::optional<TriMesh> clip_hull_by_hulling(const TriMesh& hull, const Vec3& normal, double offset);
}  // namespace detail

}  // namespace vantorel::mesh
