#include "vantorel/joints/twin_actuators.h"

// placeholder until joints/twin_actuators lands: nothing is recognised.

namespace vantorel::joints {

JointsAndCount couple_twin_actuators(const Parts& /*parts*/, Joints joints) { return {std::move(joints), 0}; }

}  // namespace vantorel::joints
