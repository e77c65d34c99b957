#pragma once
// Motion axes a part's own geometry supports, and the one test for limits a
// later stage may replace. Statistics may say a part ought to move, never
// about which axis: a joint is only made movable along an axis measured
// here, and none is ever invented.

#include <numbers>
#include <optional>
#include <utility>

#include "vantorel/models.h"

namespace vantorel::parts {

// A unit motion axis for the part, or nullopt: the area-weighted fit of its
// B-Rep cylinder faces around the largest one (faces more than 12 degrees off
// it dropped; sign of the largest face), else the inertial principal axis
// along which the vertices extend least (the axle of a disc; sign as the
// principal-axis computation gives it). Needs at least 4 vertices on the
// inertial path. Never throws for geometry it cannot use.
std::optional<models::Vec3> derive_axis(const models::AssemblyPart& part);

// The full-turn range the geometric classifiers leave on a joint whose travel
// nobody measured.
inline constexpr std::pair<double, double> REVOLUTE_PLACEHOLDER = {-std::numbers::pi, std::numbers::pi};
// Distance of each bound, strictly below which it equals the placeholder's.
inline constexpr double PLACEHOLDER_TOLERANCE = 1e-3;

// True when the joint's limits may be replaced: it has none (any kind), or a
// revolute or prismatic joint holds REVOLUTE_PLACEHOLDER in that order. The
// pair on a prismatic joint is no travel anyone measured in metres, so it
// counts as a placeholder too.
bool is_placeholder_limits(const models::JointPrediction& joint);

}  // namespace vantorel::parts
