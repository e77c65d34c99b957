#pragma once
// Prismatic joints of one parent with parallel axes, near-equal travel and
// similar children are coupled: followers mimic the leader with multiplier +1
// or -1. Returns the joints and the number of couplings.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

JointsAndCount couple_twin_actuators(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
