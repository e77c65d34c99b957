#pragma once
// Meshing gears and belts: the follower joint mimics its leader
// ("gear:mimic"). Returns the joints and the number of couplings.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

JointsAndCount detect_gear_mimics(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
