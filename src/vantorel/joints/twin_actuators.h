#pragma once
// Prismatic joints of one parent with parallel axes, near-equal travel and
// similar children are coupled: followers mimic the leader with multiplier +1
// or -1. Returns the joints and the number of couplings.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Largest angle between two twin slide axes (either sense), degrees.
inline constexpr double TWIN_ANGLE_TOL_DEG = 8.0;
// Largest difference of travels, of the larger travel.
inline constexpr double TWIN_TRAVEL_TOL = 0.3;
// Largest difference of the children's bounding-box diagonals, of the larger.
inline constexpr double TWIN_SIZE_TOL = 0.25;

// Prismatic joints with an axis and no mimic, grouped per parent against the
// first unplaced sibling (the seed): parallel axes, travels and child sizes
// within tolerance of the seed's. The most confident member (the earliest on
// ties) leads; an unset actuated on it becomes true; every other member
// mimics it with +1 or -1 by axis sense and takes its actuated flag.
// Declared joints (CAD mates, a person) are never grouped.
JointsAndCount couple_twin_actuators(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
