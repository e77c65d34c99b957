#pragma once
// The purely geometric view of an assembly that orientation uses: a bounded
// deterministic vertex sample, the principal long axis and its elongation,
// the sign rule that makes it point up, the axis-aligned test and the two
// snaps onto world axes. All world frame, metres; pure functions.

#include <optional>
#include <utility>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// Largest number of vertices the sample keeps.
inline constexpr Eigen::Index kVertexSampleCap = 40000;

// The vertices of every part that has any, stacked in part order and thinned
// to at most `cap` rows by evenly spaced indices (first and last kept, no
// random draw); nullopt when no part has vertices.
std::optional<models::Vertices> all_vertices(const std::vector<models::AssemblyPart>& parts,
                                             Eigen::Index cap = kVertexSampleCap);

struct LongAxis {
  models::Vec3 axis;  // unit direction of greatest vertex spread, sign arbitrary
  double elongation;  // first spread / second spread, +infinity when the second is <= 1e-9
};

// The direction of greatest variance of the vertex sample and how elongated
// the body is along it; nullopt for fewer than 3 sampled vertices or a
// non-finite covariance.
std::optional<LongAxis> principal_long_axis(const std::vector<models::AssemblyPart>& parts);
// The same for a sample already drawn with `all_vertices`.
std::optional<LongAxis> sample_long_axis(const models::Vertices& sample);

// The axis with its dominant component (lowest index on a tie) made
// positive; (0, 0, 0) stays as it is. The parts are not consulted.
models::Vec3 orient_long_axis_sign(const std::vector<models::AssemblyPart>& parts, const models::Vec3& axis);

// True when every principal axis of all part vertices (no sampling) lies
// within `tol_deg` of a world axis, either sign; false for fewer than 3
// vertices or a covariance that cannot be decomposed.
bool assembly_axis_aligned(const std::vector<models::AssemblyPart>& parts, double tol_deg = 3.0);

// For an axis-aligned model, the signed world axis nearest `up` (a unit
// vector) when it lies strictly within 15 degrees of it; otherwise `up`.
models::Vec3 snap_up_if_axis_aligned(const models::Vec3& up, const std::vector<models::AssemblyPart>& parts);

// The signed world axis (+X, +Y, +Z, -X, -Y, -Z; the earlier wins a tie)
// strictly within `tol_deg` of `up`, else `up` normalised; `up` unchanged when
// its norm is below 1e-9.
models::Vec3 snap_to_canonical(const models::Vec3& up, double tol_deg = 18.0);

}  // namespace vantorel::orient
