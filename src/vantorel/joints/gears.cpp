#include "vantorel/joints/gears.h"

// placeholder until joints/gears lands: nothing is recognised.

namespace vantorel::joints {

JointsAndCount detect_gear_mimics(const Parts& /*parts*/, Joints joints) { return {std::move(joints), 0}; }

}  // namespace vantorel::joints
