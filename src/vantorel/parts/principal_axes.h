#pragma once
// The principal axes of one part's mesh, and the snap of a fitted axis onto
// them. World frame; the axes are unit vectors whose signs are made
// deterministic (see detail::canonical_sign).

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::parts {

// A fitted axis within this angle (degrees, inclusive) of a principal axis of
// the part is replaced by that principal axis.
inline constexpr double kPrincipalSnapDeg = 3.0;

// The part's principal axes as unit vectors. From the inertia of the closed
// mesh (its convex hull when it is not watertight): three axes, ascending
// principal moment. When inertia cannot be used, the vertices' principal
// directions, largest spread first (empty for fewer than 3 usable vertices).
std::vector<models::Vec3> principal_axes(const models::PartMesh& part_mesh);

// The principal axis of the part nearest in angle to `axis` (any length),
// turned into the half-space of `axis`, when within `max_deg` degrees
// (inclusive); nullopt for an axis shorter than 1e-9, a part without
// principal axes, or no axis within the angle. The first of equally near
// axes wins.
std::optional<models::Vec3> nearest_principal_axis(const models::Vec3& axis, const models::PartMesh& part_mesh,
                                                   double max_deg);

namespace detail {

// `v` turned so that its largest-magnitude component (the first of equal
// ones) is positive: decompositions leave eigenvector signs free, and this
// makes them the same on every run and platform.
models::Vec3 canonical_sign(const models::Vec3& v);

// The vertices' principal directions, largest spread first; empty for fewer
// than 3 vertices or non-finite coordinates.
std::vector<models::Vec3> vertex_pca_axes(const models::Vertices& vertices);

// The principal axis nearest in angle to the unit `axis`, signed like it,
// when within kPrincipalSnapDeg; otherwise `axis` unchanged.
models::Vec3 snap_to_principal(const models::Vec3& axis, const models::PartMesh& part_mesh);

}  // namespace detail
}  // namespace vantorel::parts
