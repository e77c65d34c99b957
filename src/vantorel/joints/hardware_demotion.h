#pragma once
// Hardware that must not articulate: fastener solids absorbed into the part
// they clamp before the contact graph exists, and the joints of fasteners,
// bearings, servo and motor cases and sensors forced to fixed afterwards.
//
// The demotions change the joints they are given and return them with the
// names of the demoted children in joint order. A demoted joint becomes fixed
// with no axis and no limits, takes the pass's source and has its confidence
// raised to 0.9 when lower; every other field stays. Joints that are already
// fixed are left exactly as they are and never listed. No part is touched.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"
#include "vantorel/parts/fasteners.h"

namespace vantorel::joints {

// Merges every fastener solid (by name) into its host, the nearest part that
// is not a fastener: smallest box gap, then nearer centroid (both rounded to
// the micrometre), then larger box volume, then earlier position. A body a
// person split out of its link (`keep_apart`) is no fastener, nor a part
// named a fastener only by the robot's own words (parts::is_fastener_name_for
// with `own_words`). Hosts keep their
// order; a merged host is a new part named after the host, with parent index
// -1. A fastener that touches nothing is left out, neither merged nor kept:
// one whose box lies further than the contact graph's tolerance
// (features::kDefaultRelTol of the parts' box diagonal, at least
// features::kMinContactTol) from every host, and from every fastener that is
// itself held so. Returns the input itself with 0 when `by_name` is off, fewer
// than two parts are given, or there is no fastener or nothing but fasteners;
// the count is of the fasteners merged. Errors of the mesh merge (a member's
// mass estimate) propagate.
std::pair<Parts, int> absorb_fasteners(Parts parts, bool by_name = true, const NameSet& keep_apart = {},
                                       const parts::OwnWords& own_words = {});

// Children named as fasteners ("fastener:fixed"), by the robot's own words
// as absorption reads them; with max_volume_fraction above 0 also children
// whose bounding-box volume is at most that fraction of the largest part's.
JointsAndNames demote_fasteners(const Parts& parts, Joints joints, bool by_name = true,
                                double max_volume_fraction = 0.0, const parts::OwnWords& own_words = {});
// Children named as bearings or bearing pieces that are no joint's parent
// ("bearing:fixed-race"). `parts` is not read.
JointsAndNames demote_bearings(const Parts& parts, Joints joints);
// Children named as servo or motor cases ("servo:fixed-case"); a case that is
// the parent of its horn keeps that joint. `parts` is not read.
JointsAndNames demote_servo_cases(const Parts& parts, Joints joints);

// The names of the parts a standard-part catalogue recognises as sensors. May
// throw; any error counts as no catalogue hit.
using CatalogueSensors = std::function<std::vector<std::string>(const Parts&)>;

// Children the catalogue lists as sensors, or named as sensors or as what
// a base carries bolted on (parts::is_body_accessory_name: bumpers, logo and
// mount plates, accessory rails), whatever reading made them move
// ("sensor:fixed-mount"). Without `catalogue_sensors` only names count.
JointsAndNames demote_sensors(const Parts& parts, Joints joints, const CatalogueSensors& catalogue_sensors = {});

namespace detail {
// Euclidean separation of two boxes (0 when they overlap or touch).
double aabb_gap(const models::Vec3& lo_a, const models::Vec3& hi_a, const models::Vec3& lo_b,
                const models::Vec3& hi_b);
// Python's round(x, 6), fast away from ties.
double round6(double x);
}  // namespace detail

}  // namespace vantorel::joints
