#pragma once
// Actuation intent from part names: motor words make a joint actuated,
// passive words (caster, idler, roller) passive.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// For every joint that is not fixed, whose source does not begin with
// "human" and that is no mimic follower marked passive, sets `actuated` from
// the motor or passive words in its parent and child names; returns the same
// joints.
Joints mark_actuation(Joints joints);

}  // namespace vantorel::joints
