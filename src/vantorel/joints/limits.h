#pragma once
// Joint limits estimated from geometry. One static pose cannot tell the true
// travel of a joint, but it gives its scale: a hinge without a modelled stop
// may sweep a full turn, and a slider's stroke is about its own length along
// the slide axis.

#include <utility>

#include "vantorel/models.h"

namespace vantorel::joints {

// The permissive revolute and continuous range (rad): 3.14159 exactly, not
// the double nearest pi, so written descriptions keep that text.
inline constexpr std::pair<double, double> kRevoluteDefaultLimits{-3.14159, 3.14159};
// The stroke (m) given for degenerate input.
inline constexpr double kPrismaticFallback = 0.05;

// The span of `vertices` (world frame, m) projected on the unit `axis`;
// `axis` need not be unit length and its sign does not matter. Returns
// kPrismaticFallback when there are no vertices, the axis norm is below
// 1e-12, the span is not above 1e-9, or anything is NaN. Never <= 0.
double prismatic_travel_from_geometry(const models::Vertices& vertices, const models::Vec3& axis);

// (-L/2, L/2) with L = prismatic_travel_from_geometry(vertices, axis),
// centred on whatever joint origin the caller chooses.
std::pair<double, double> estimate_prismatic_limits(const models::Vertices& vertices,
                                                    const models::Vec3& axis);

}  // namespace vantorel::joints
