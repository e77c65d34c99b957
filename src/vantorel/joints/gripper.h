#pragma once
// Gripper linkages: nearby revolutes under one parent move as one.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Picks a leader among each group of gripper linkage revolutes (the explicit
// servo actuator first, then the most confident) and gives the followers a
// mimic of it. Returns the joints and the number of couplings.
JointsAndCount couple_gripper_mimics(Joints joints);

}  // namespace vantorel::joints
