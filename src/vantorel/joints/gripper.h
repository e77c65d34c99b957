#pragma once
// Gripper linkages: nearby revolutes under one parent move as one.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Name or source tokens that mark a gripper joint (matched inside words).
inline constexpr const char* GRIPPER_TOKENS[] = {"gripper", "finger", "link", "gear", "horn"};
// Axes within this angle (either sense) count as parallel, degrees.
inline constexpr double GRIPPER_ANGLE_TOL_DEG = 8.0;
// Joint origins at most this far from a group's first member join it, metres.
inline constexpr double GRIPPER_ORIGIN_CLUSTER_TOL = 0.04;

// Revolute and continuous joints with an axis whose parent, child or source
// carry a gripper token are grouped greedily under their first member (same
// parent, parallel axis, origin near). In each group of two or more the
// leader is the servo-driven member ("servo" in its source or "horn" in its
// child), else the most confident, else the earliest; an unset actuated on it
// becomes true. Every other member mimics the leader with +1 or -1 by the
// sense of its axis, becomes not actuated and gains the source suffix
// "+mimic". A member that already follows another joint (a gear pair) keeps
// that coupling and neither leads nor follows; a group left with fewer than
// two other members is not coupled. Declared joints (CAD mates, a person) are
// never grouped. Returns the joints and the number of followers coupled.
JointsAndCount couple_gripper_mimics(Joints joints);

}  // namespace vantorel::joints
