#include "vantorel/joints/planar.h"

// placeholder until joints/planar lands: nothing is recognised.

namespace vantorel::joints {

JointsAndCount detect_planar(const Parts& /*parts*/, Joints joints) { return {std::move(joints), 0}; }

}  // namespace vantorel::joints
