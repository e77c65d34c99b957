#pragma once
// The sub-assembly gate: doubtful hinges inside one leaf sub-assembly of a
// STEP product structure are taken for rigid contacts.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// A movable joint between members of a gatable leaf sub-assembly, below
// `max_confidence` and not from a confident source, is replaced in a new list
// by a fixed joint ("brep:rigid-contact", confidence 0.7); returns the list
// and the number replaced. The records given are not changed.
JointsAndCount gate_subassembly_internal_joints(const Parts& parts, Joints joints, double max_confidence = 0.84);

}  // namespace vantorel::joints
