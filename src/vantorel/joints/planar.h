#pragma once
// Planar-named sliding contacts become planar about the plane normal
// ("name:planar", "brep:planar"); native, Onshape and human joints are never
// changed. Returns the joints and the number promoted.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

JointsAndCount detect_planar(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
