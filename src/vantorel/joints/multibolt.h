#pragma once
// Bolt patterns: two parts that share at least two separated coaxial bore
// lines are bolted together and cannot move relative to each other; one
// coaxial pair could be a hinge. Reads the exact cylinder faces of B-Rep
// input (mesh parts have none and are never judged bolted). Must see the raw
// parts: after consolidation a link carries every member's bores.

#include <optional>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Pure-geometry hinges and slides (kind in `kinds`, source exactly
// "brep:coaxial-pair", "geometric:whole-symmetry" or "brep:prismatic-walls",
// parent not a servo or motor piece, neither end in `exclude`) between bolted
// parts become fixed ("brep:multibolt-rigid", confidence 0.9). A revolute
// turning in a structural bore (radius at least a tenth of the smaller part's
// box diagonal) is kept, and a slide counts only the bore lines that cross
// it. Returns the joints and the demoted children in joint order.
JointsAndNames demote_multibolt_rigid(const Parts& parts, Joints joints,
                                      const std::vector<models::JointKind>& kinds = {models::JointKind::REVOLUTE,
                                                                                      models::JointKind::PRISMATIC},
                                      const NameSet& exclude = {});

// The {parent, child} names of every joint, of any kind and source, whose two
// parts are bolted together.
NamePairs bolted_pairs(const Parts& parts, const Joints& joints);

namespace detail {

// A bore line: canonical unit direction (largest component not negative),
// the point of the line nearest the world origin, and the radius (m) of the
// parent's cylinder that produced it.
struct BoreLine {
  models::Vec3 direction;
  models::Vec3 foot;
  double radius;
};

// The distinct lines of `a`'s cylinders that `b` shares: a cylinder of `b`
// parallel within about 18 degrees, of a radius within 35 % of the larger,
// lying on the same line (its axis within 1.5 radii of the line).
std::vector<BoreLine> shared_axis_lines(const models::AssemblyPart& a, const models::AssemblyPart& b);

}  // namespace detail
}  // namespace vantorel::joints
