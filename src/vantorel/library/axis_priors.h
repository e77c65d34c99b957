#pragma once
// Actuator axis priors: a joint at a catalogued servo, stepper, motor or gear
// turns about the actuator's output shaft, which lies along a principal axis
// of its body. A B-Rep bore axis tilted by a mounting boss is snapped onto
// that axis; an axis further than the snap angle from every principal axis
// is trusted and left alone, and no axis is ever invented.

#include <optional>
#include <string>

#include "vantorel/library/identity.h"

namespace vantorel::library {

// Snaps the axis of every revolute, continuous or prismatic joint that has
// one onto the nearest principal axis of its actuator end (the parent
// first, then the child), when within `snap_deg` degrees; keeps the joint's
// sense. Hits {"child", "actuator", "role", "entry", "class", "old_axis",
// "new_axis"}. A missing or empty catalogue changes nothing.
JointsAndHits apply_axis_priors(const Parts& parts, Joints joints,
                                const std::optional<std::string>& catalog_path_ = std::nullopt,
                                double snap_deg = kAxisPriorSnapDeg);

namespace detail {

// The part's principal axis nearest to `axis`, turned into its half-space,
// when within `snap_deg` degrees (inclusive); nullopt for an axis shorter
// than 1e-9 or a part without principal axes.
std::optional<models::Vec3> snap_axis_to_part(const models::Vec3& axis, const models::AssemblyPart& part,
                                              double snap_deg);

}  // namespace detail
}  // namespace vantorel::library
