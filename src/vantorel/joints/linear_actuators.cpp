#include "vantorel/joints/linear_actuators.h"

// placeholder until joints/linear_actuators lands: no cylinder body is demoted.

namespace vantorel::joints {

JointsAndNames demote_cylinder_bodies(const Parts& /*parts*/, Joints joints) { return {std::move(joints), {}}; }

}  // namespace vantorel::joints
