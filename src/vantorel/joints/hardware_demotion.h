#pragma once
// Hardware that must not articulate: fastener solids absorbed into the part
// they clamp before the contact graph exists, and the joints of fasteners,
// bearings, servo and motor cases and sensors forced to fixed afterwards.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Merges every fastener solid into the non-fastener part it clamps; returns
// the new parts and how many were absorbed. Nothing changes for an assembly
// without hardware or with nothing but hardware.
std::pair<Parts, int> absorb_fasteners(Parts parts, bool by_name = true);

// Each of these makes the joint of every matching child fixed (no axis, no
// limits) and returns the joints with the names of the demoted children:
// fastener children ("fastener:fixed"; with max_volume_fraction > 0 also
// children whose box volume is below that share of the largest part's),
// bearing children that parent nothing ("bearing:fixed-race"), servo and
// motor cases that are nobody's parent ("servo:fixed-case") and sensors
// ("sensor:fixed-mount").
JointsAndNames demote_fasteners(const Parts& parts, Joints joints, bool by_name = true,
                                double max_volume_fraction = 0.0);
JointsAndNames demote_bearings(const Parts& parts, Joints joints);
JointsAndNames demote_servo_cases(const Parts& parts, Joints joints);
JointsAndNames demote_sensors(const Parts& parts, Joints joints);

}  // namespace vantorel::joints
