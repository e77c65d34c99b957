#pragma once
// Actuator-driven joint limits: a servo drives a joint as a third part (its
// body on the mount, its horn on the driven link), so once consolidation
// merges it away its datasheet travel would be lost. While the actuator
// parts still exist, each revolute or prismatic joint adopts the travel of
// the nearest catalogued actuator centred on its origin and aligned with its
// axis, when its own limits are absent or reach beyond that travel.

#include <optional>
#include <string>

#include "vantorel/library/identity.h"

namespace vantorel::library {

// For every revolute or prismatic joint: the nearest driver (an actuator
// entry with "limits_deg") whose centre lies within `max_dist_m` of the
// joint origin (inclusive; the later of equally near ones) and, when the
// joint has an axis, has a principal axis within `max_angle_deg` of it.
// Its datasheet pair replaces the joint's limits when those are absent or
// reach beyond it at either end by more than 1e-6; the joint's
// `limits_source` becomes "library:<class>" and "actuated" is taken from
// the entry when it has one. Hits {"child", "actuator", "entry",
// "old_limits", "new_limits"}. A missing or empty catalogue changes nothing.
JointsAndHits apply_servo_limits(const Parts& parts, Joints joints,
                                 const std::optional<std::string>& catalog_path_ = std::nullopt,
                                 double max_dist_m = kServoDriveMaxDistM, double max_angle_deg = kServoDriveMaxAngleDeg);

namespace detail {

// The mean of the part's vertices; the origin without vertices.
models::Vec3 part_center(const models::AssemblyPart& part);

}  // namespace detail
}  // namespace vantorel::library
