#pragma once
// The last-resort up axis of a wheeled vehicle whose wheels were never typed
// continuous: when every movable root-level joint turns about one shared
// axle, up is the body seen from the wheels, across that axle.

#include <optional>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::orient {

// The unit vector from the midpoint of the root-level joints' child parts
// toward the assembly centroid (every part weighing the same), made
// perpendicular to the first root-level axle. Nullopt unless the root carries
// two or more movable joints with axes, all usable ones within about 18
// degrees of the first (either sense), and the centroid lies at least 4% of
// the assembly's largest extent from the axle line. Reads the records only.
std::optional<models::Vec3> wheel_axle_up_fallback(const std::vector<models::AssemblyPart>& parts,
                                                   const std::vector<models::JointPrediction>& joints);

}  // namespace vantorel::orient
