#pragma once
// Redundant coaxial hinges: siblings on one axis line, and hinges in series
// with their parent's own hinge, are demoted so that consolidation folds them.

#include "vantorel/joints/results.h"

namespace vantorel::joints {

// Among one parent's revolute and continuous joints on one axis line the most
// confident stays and the others become fixed ("collapse:redundant-coaxial");
// with `parts`, a substantial child is spared. Returns the joints and the
// number demoted.
JointsAndCount collapse_redundant_coaxial(Joints joints, const Parts* parts = nullptr);

// A hinge coaxial in series with its parent's hinge becomes fixed
// ("collapse:series-coaxial"). Returns the joints and the number demoted.
JointsAndCount collapse_series_coaxial(Joints joints, const Parts* parts = nullptr);

}  // namespace vantorel::joints
