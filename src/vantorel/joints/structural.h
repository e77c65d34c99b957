#pragma once
// Structural members (frames, brackets, plates) that geometry mistook for
// hinges.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Revolute and continuous joints from geometric, learned or pattern sources
// whose child is named as a structural member become fixed
// ("structural:fixed-member"); returns the joints and the demoted children.
JointsAndNames demote_structural_members(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
