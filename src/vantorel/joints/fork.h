#pragma once
// Fork lifts: forks, tines and carriages that slide up their mast.

#include <optional>
#include <string>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Whether a name reads like a fork member (fork, tine, tyne, carriage,
// pallet, lift plate/table/platform) and not like a guiding or driving one
// (rail, mast, guide, chain, hydraulics, pipe, cylinder).
bool is_fork_name(const std::optional<std::string>& name);

// The names of parts that may be a member of a lift mechanism (fork, tine,
// carriage, rail, mast), by name alone.
NameSet fork_lift_candidate_names(const Parts& parts);

// Fixed joints of fork-named children (with vertices) are found first; the
// fixed joints onto their parents, when those read like carriers (rail,
// carriage, mast, lift, elevator, slide), become prismatic, and each fork
// whose parent was not lifted becomes prismatic itself: along `up_axis`
// (absent or shorter than 1e-9: +Z), limits (0, stroke) with the stroke the
// parent's height along up (at most half the assembly's, 0.4 of it when the
// parent gives none, at least 1 mm, rounded to the micrometre), source
// "geom:fork-lift", confidence at least 0.7. Joints declared by a CAD mate or
// a person are never re-typed. Returns the joints and the re-typed children:
// lifted carriers first, then forks.
JointsAndNames detect_fork_lift(const Parts& parts, Joints joints, const std::optional<models::Vec3>& up_axis);

}  // namespace vantorel::joints
