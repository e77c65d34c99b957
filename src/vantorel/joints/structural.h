#pragma once
// Structural and plumbing members (rails, pipes, tubes, chains, frames,
// beams) whose coaxial cylinders geometry mistook for hinges.

#include <string_view>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// True when the name marks a rigid structural or plumbing member and nothing
// that keeps a degree of freedom (wheels, rollers, forks, hinges, pivots).
bool is_structural_member(std::string_view name);

// Revolute and continuous joints from inferred sources (B-Rep coaxial or
// rigid evidence, mesh geometry, learned, pattern or corpus signals) whose
// child is a structural member become fixed ("structural:fixed-member",
// confidence raised to 0.85); returns the joints and the demoted children in
// joint order. Prismatic joints (a pipe can be a ram) are never touched.
// `parts` is not read.
JointsAndNames demote_structural_members(const Parts& parts, Joints joints);

// Whether a kind is one the structural and actuator-body passes treat as
// rotary: revolute or continuous.
bool is_rotary(models::JointKind kind);

}  // namespace vantorel::joints
