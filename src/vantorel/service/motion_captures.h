#pragma once
// Joint limits and actuation a user captured by moving the robot in the
// viewer, written into a review document's rows.

#include "vantorel/review/document.h"
#include "vantorel/util/json.h"

namespace vantorel::service {

// The provenance of rows changed by a capture.
inline constexpr const char* MOTION_SOURCE = "human:motion";

// Applies each capture ({"child", "parent"?, "limits"?, "actuated"?}) in
// order to the row it names: by (parent, child) when "parent" is non-empty
// (two rows of one pair: the later), else by child (several rows: the
// first); a capture without a child or naming no row is skipped. "limits"
// becomes [min, max] of its first two elements (numbers, booleans as 1 and
// 0, text read as a decimal number); "actuated" its truth value; the row's
// source "human:motion" and, when its notes are empty, a note. Throws
// std::invalid_argument for limits that are not a list of two or more
// finite numbers or number texts; `document` is then unchanged.
void apply_limit_captures(review::ReviewDocument& document, const Json& captures);

// Applies each free-drag capture ({"child", "parent"?, "poses"}: the dragged
// link's world transforms, 4x4 row lists, the first the rest pose) to the
// row it names, found as above: the trajectory solver's kind, axis (when
// any), origin and limits (when any), the row's origin before as the
// interface point (zero when empty); source "human:motion" and, when the
// notes are empty, a note. A capture without a child or with fewer than two
// poses is skipped. Throws std::invalid_argument for poses of another shape
// and the solver's errors; `document` is then unchanged.
void apply_trajectory_captures(review::ReviewDocument& document, const Json& captures);

}  // namespace vantorel::service
