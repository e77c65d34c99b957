#pragma once
// Revolute or prismatic joints of screw-named parts become screws with a
// lead ("name:screw"); native, Onshape and human joints are never changed.
// Returns the joints and the number promoted.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

JointsAndCount detect_screw(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
