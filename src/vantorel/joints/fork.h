#pragma once
// Fork lifts: forks, tines and carriages that slide up their mast.

#include <optional>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// The names of parts that may be a member of a lift mechanism (fork, tine,
// carriage, rail, mast), by name alone.
NameSet fork_lift_candidate_names(const Parts& parts);

// Fixed joints of clearly fork-named children become prismatic along
// `up_axis` (absent or shorter than 1e-9: +Z), source "geom:fork-lift";
// returns the joints and the re-typed children.
JointsAndNames detect_fork_lift(const Parts& parts, Joints joints, const std::optional<models::Vec3>& up_axis);

}  // namespace vantorel::joints
