#pragma once
// Name-token priors learned from real robot descriptions, applied to the
// joints geometry produced.

#include <optional>

#include "vantorel/joints/results.h"
#include "vantorel/util/json.h"

namespace vantorel::joints {

// False when VANTOREL_NO_PRIORS is "1".
bool priors_enabled();

// Applies the name-token prior table (`priors`, or the shipped one when
// nullopt) to the joints; returns them with a report of the counters
// "promoted", "refined", "vetoed", "limits_filled", "shape_used" and the
// list "events". Returns at once when disabled or the table is empty.
std::pair<Joints, Json> apply_semantic_priors(const Parts& parts, Joints joints, bool enabled = true,
                                              const std::optional<Json>& priors = std::nullopt);

}  // namespace vantorel::joints
