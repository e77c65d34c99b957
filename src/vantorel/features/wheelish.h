#pragma once
// The wheel test of root choice: a part named as a wheel, or an axisymmetric
// disc (thinner along its axle than 1.2 x its radius) whose outline around
// the axle is round, must never become the fixed base.

#include "vantorel/models.h"

namespace vantorel::features {

// True when the part must never be picked as the root. Any failure while
// judging the geometry gives false: a part that cannot be judged stays
// eligible.
bool is_wheelish_for_root(const models::AssemblyPart& part);

// True when the part's outline perpendicular to `axle` is round: at least 12
// of 24 sectors around the axle hold rim vertices (beyond 0.3 x the largest
// radius) and their radii vary by a coefficient of variation below 0.12. A
// square plate (about 0.117 to 0.132, depending on how its corners sit in
// the sectors) lies at the bound; boxes with few vertices never pass.
bool is_round_about(const models::AssemblyPart& part, const models::Vec3& axle);

}  // namespace vantorel::features
