#include "vantorel/joints/subassembly_gate.h"

// placeholder until joints/subassembly_gate lands: no group is gatable.

namespace vantorel::joints {

JointsAndCount gate_subassembly_internal_joints(const Parts& /*parts*/, Joints joints, double /*max_confidence*/) {
  return {std::move(joints), 0};
}

}  // namespace vantorel::joints
