#include "vantorel/joints/gripper.h"

// placeholder until joints/gripper lands: nothing is coupled.

namespace vantorel::joints {

JointsAndCount couple_gripper_mimics(Joints joints) { return {std::move(joints), 0}; }

}  // namespace vantorel::joints
