#include "vantorel/joints/structural.h"

// placeholder until joints/structural lands: no member is demoted.

namespace vantorel::joints {

JointsAndNames demote_structural_members(const Parts& /*parts*/, Joints joints) { return {std::move(joints), {}}; }

}  // namespace vantorel::joints
