#pragma once
// Linear actuators: the cylinder body of a ram is fixed to its mount rather
// than hinged about its own bore.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// A geometric revolute or continuous joint whose child carries a prismatic
// ram within 15 degrees of its axis becomes fixed
// ("actuator:cylinder-grounded"); returns the joints and the demoted children.
JointsAndNames demote_cylinder_bodies(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
