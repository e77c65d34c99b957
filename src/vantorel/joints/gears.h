#pragma once
// Meshing gears and belts: the follower joint mimics its leader
// ("gear:mimic"). Returns the joints and the number of couplings.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Largest angle between two parallel gear axes, degrees.
inline constexpr double GEAR_PARALLEL_TOL_DEG = 6.0;
// Largest distance between the axis origins along the axis, times the larger
// radius.
inline constexpr double GEAR_MAX_AXIAL_SEPARATION_FACTOR = 1.0;
// Relative tolerance of the centre distance: of r1 + r2 (external mesh), of
// the larger radius (internal mesh).
inline constexpr double GEAR_MESH_DIST_TOL = 0.12;

// Among revolute and continuous joints, in order, the first later joint whose
// child's dominant B-Rep cylinder meshes with an earlier joint's child
// cylinder (parallel axes, origins close along the axis, centre distance the
// sum or the difference of the radii) follows it: its mimic becomes (leader's
// child, -r1/r2 external or +r1/r2 internal) and its source "gear:mimic".
// Each joint takes part in one pair at most; a joint that already mimics
// another, a declared joint (CAD mate, a person) as follower and a follower
// cylinder of zero radius are left out.
JointsAndCount detect_gear_mimics(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
