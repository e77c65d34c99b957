#pragma once
// Bolt patterns: two parts sharing at least two separated coaxial bores are
// bolted together and cannot move relative to each other. Must see the raw
// parts: after consolidation a link carries every member's bores.

#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Geometric hinges and slides (kind in `kinds`, source "brep:coaxial-pair",
// "geometric:whole-symmetry" or "brep:prismatic-walls") between bolted parts
// become fixed ("brep:multibolt-rigid"), except where either end is in
// `exclude`; returns the joints and the demoted children.
JointsAndNames demote_multibolt_rigid(const Parts& parts, Joints joints,
                                      const std::vector<models::JointKind>& kinds = {models::JointKind::REVOLUTE,
                                                                                      models::JointKind::PRISMATIC},
                                      const NameSet& exclude = {});

// The {parent, child} names of every joint, of any kind and source, whose two
// parts are bolted together.
NamePairs bolted_pairs(const Parts& parts, const Joints& joints);

}  // namespace vantorel::joints
