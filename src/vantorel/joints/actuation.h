#pragma once
// Actuation intent: the default every front door gives a movable joint whose
// intent nobody set, and the naming rule (motor words make a joint actuated,
// passive words such as caster, idler, roller passive).

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// For each joint whose `actuated` is unset and whose kind is not fixed: true,
// or false for a mimic follower, which takes its motion from its leader. An
// intent already set, true or false, is never replaced; a fixed joint keeps
// an unset intent.
void default_actuated(Joints& joints);

// For every joint that is not fixed, whose source does not begin with
// "human" and that is no mimic follower marked passive, sets `actuated` from
// the motor or passive words in its parent and child names; returns the same
// joints.
Joints mark_actuation(Joints joints);

// Whether `joint` is held passive: movable, its source a person's
// ("human...") or an assembly contract's ("contract:..."), `actuated`
// false. No written format gives such a joint an actuator or a command of
// its own (its states are still read); a passive intent the conversion
// inferred is left to each format as it stands.
bool held_passive(const models::JointPrediction& joint);

}  // namespace vantorel::joints
