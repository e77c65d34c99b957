#pragma once
// The standard-part library: catalogued parts give joints their identity,
// datasheet axes and datasheet limits. The catalogue is `catalog_path` when
// given, else VANTOREL_CATALOG, else the shipped one; a missing or invalid
// file counts as an empty catalogue, which changes nothing.

#include <optional>
#include <string>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::library {

using joints::Joints;
using joints::Parts;
// The joints and one record per catalogue hit.
using JointsAndHits = std::pair<Joints, std::vector<Json>>;

// Joints whose child is catalogued take kind, axis, limits and actuation
// from the entry.
JointsAndHits apply_library(const Parts& parts, Joints joints,
                            const std::optional<std::string>& catalog_path_ = std::nullopt);

// An articulated joint beside a catalogued actuator has its axis snapped
// onto the actuator's nearest principal axis within `snap_deg`.
JointsAndHits apply_axis_priors(const Parts& parts, Joints joints,
                                const std::optional<std::string>& catalog_path_ = std::nullopt,
                                double snap_deg = 20.0);

// An articulated, non-continuous joint takes the datasheet limits of the
// catalogued actuator within `max_dist_m` and `max_angle_deg` of it, when its
// own are absent or wider.
JointsAndHits apply_servo_limits(const Parts& parts, Joints joints,
                                 const std::optional<std::string>& catalog_path_ = std::nullopt,
                                 double max_dist_m = 0.03, double max_angle_deg = 30.0);

}  // namespace vantorel::library
