#pragma once
// The collision shape of a wheel: the cylinder of the wheel's own radius and
// width about its axle. A wheel that rolls on the convex pieces of its mesh
// rolls on their facets and rocks; on a cylinder it rolls round.

#include <optional>

#include "vantorel/models.h"

namespace vantorel::collision {

// The cylinder that encloses `part` about the line along `axle` (world
// frame, any length above 1e-9) through the middle of the vertices' box
// about that line: its radius the farthest vertex from the line, its length
// the vertices' extent along it, centred midway through that extent. Placed in the
// frame of the part's vertices (dims {radius, length}, the cylinder's own z
// along the axle). None without vertices, for a shorter axle, or when the
// radius or the length is not finite and positive.
std::optional<models::PrimitiveCollision> wheel_cylinder(const models::PartMesh& part, const models::Vec3& axle);

}  // namespace vantorel::collision
