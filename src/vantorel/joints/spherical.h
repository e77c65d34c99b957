#pragma once
// Ball-in-socket joints become spherical ("brep:spherical",
// "name:spherical"); native, Onshape and human joints are never changed.
// Returns the joints and the number promoted.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

JointsAndCount detect_spherical(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
