#pragma once
// Motion axes a part's own geometry supports. Statistics may say a part ought
// to move, never about which axis: a joint is only made movable along an
// axis measured here, and none is ever invented.

#include <optional>

#include "vantorel/models.h"

namespace vantorel::parts {

// A unit motion axis for the part, or nullopt: the area-weighted fit of its
// B-Rep cylinder faces around the largest one (faces more than 12 degrees off
// it dropped; sign of the largest face), else the inertial principal axis
// along which the vertices extend least (the axle of a disc; sign as the
// principal-axis computation gives it). Needs at least 4 vertices on the
// inertial path. Never throws for geometry it cannot use.
std::optional<models::Vec3> derive_axis(const models::AssemblyPart& part);

}  // namespace vantorel::parts
