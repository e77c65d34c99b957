#pragma once
// A wheeled vehicle's up axis: the normal of the floor its continuous-joint
// wheels rest on, or with two wheels the chassis-over-axle direction.

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// The unit up axis (world frame) pointing from the wheels toward the body.
// Wheels are the children of CONTINUOUS joints that have vertices and a wheel
// name or a revolution ratio below 0.12. Three or more: the plane through
// their contact points (refined with the rolling radii), then the canonical
// preference and the axis-aligned snap. Two: the assembly's vertex centroid
// seen from the wheel midpoint, made perpendicular to the first wheel-joint
// axle, then the axis-aligned snap. Nullopt when fewer than two continuous
// children, seven or more shape-only wheels, no vertices, fewer than two
// wheels or degenerate geometry. Reads the records only.
std::optional<models::Vec3> vehicle_up_axis(const std::vector<models::AssemblyPart>& parts,
                                            const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::orient
