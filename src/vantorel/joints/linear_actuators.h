#pragma once
// Linear actuators: the body of a hydraulic or pneumatic cylinder is the
// ground of its ram, not a part that swings about its own barrel.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// An inferred revolute or continuous joint (source "brep:", "geometric",
// "geom:", "ml:", "pattern:" or "corpus:") whose child is the parent of a
// prismatic ram within 15 degrees of the joint's axis, either sense, becomes
// fixed ("actuator:cylinder-grounded", confidence raised to 0.9); returns the
// joints and the demoted children in joint order. A trunnion pin across the
// bore is left alone. `parts` is not read.
JointsAndNames demote_cylinder_bodies(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
