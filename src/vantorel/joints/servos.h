#pragma once
// Servo contraction: a servo shipped as several solids becomes the one
// revolute it really is, between the link it is mounted on and the link it
// drives.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Rewrites the joints of every servo whose mount, driven link and output
// axis resolve: its solids hang fixed off those links and one revolute
// ("servo:contracted") joins mount to driven. Returns the joints and the
// names of the contracted servos (empty when none).
JointsAndNames contract_servos(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
