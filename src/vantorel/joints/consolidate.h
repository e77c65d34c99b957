#pragma once
// Consolidation: parts joined rigidly, and rigid sub-assemblies, become one
// link each; the surviving joints are re-pointed at the merged links.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Groups parts joined by rigid-merge joints (fixed, child not protected,
// from a source that marks a real rigid connection) into merged parts whose
// merged_from lists every absorbed name; returns the parts and joints, both
// unchanged when nothing merges.
PartsAndJoints consolidate_rigid_groups(Parts parts, Joints joints, const NameSet& protect_children = {});

// Fuses every gatable leaf sub-assembly without an internal movable pair
// (judged on `pre_gate_joints` when given, else on `joints`); inputs without
// a product structure come back unchanged.
PartsAndJoints consolidate_subassemblies(Parts parts, Joints joints, const Joints* pre_gate_joints = nullptr,
                                         double subassembly_gate_max_confidence = 0.84,
                                         const NameSet& protect_children = {});

}  // namespace vantorel::joints
