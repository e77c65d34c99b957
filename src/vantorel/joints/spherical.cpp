#include "vantorel/joints/spherical.h"

// placeholder until joints/spherical lands: nothing is recognised.

namespace vantorel::joints {

JointsAndCount detect_spherical(const Parts& /*parts*/, Joints joints) { return {std::move(joints), 0}; }

}  // namespace vantorel::joints
