#include "vantorel/joints/servos.h"

// placeholder until joints/servos lands: no servo is contracted.

namespace vantorel::joints {

JointsAndNames contract_servos(const Parts& /*parts*/, Joints joints) { return {std::move(joints), {}}; }

}  // namespace vantorel::joints
