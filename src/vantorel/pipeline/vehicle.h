#pragma once
// Whether an assembly is a wheeled ground vehicle, and its vertical.

#include <optional>

#include "vantorel/joints/results.h"

namespace vantorel::pipeline {

// True for a wheeled vehicle, judged from part names and geometry alone (at
// least 2 wheel-named parts, or at least 3 roughly coplanar disc-shaped
// solids of revolution); the joints play no part.
bool looks_like_vehicle(const joints::Parts& parts);

// The ground-plane normal through the wheels (the children of continuous
// joints), or nullopt with fewer than two such children or degenerate
// geometry.
std::optional<models::Vec3> vehicle_up_axis(const joints::Parts& parts, const joints::Joints& joints);

}  // namespace vantorel::pipeline
