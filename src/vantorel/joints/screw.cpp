#include "vantorel/joints/screw.h"

// placeholder until joints/screw lands: nothing is recognised.

namespace vantorel::joints {

JointsAndCount detect_screw(const Parts& /*parts*/, Joints joints) { return {std::move(joints), 0}; }

}  // namespace vantorel::joints
