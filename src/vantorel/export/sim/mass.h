#pragma once
// The mass-properties routine the SDF and USD outputs take each link's mass,
// centre of mass and inertia from: by default the one the URDF assembly uses,
// so every output of a conversion agrees. Benchmarks and tests pass another.

#include <functional>

#include "vantorel/inertia/mass_properties.h"
#include "vantorel/models.h"

namespace vantorel::exporters {

using MassPropertiesFn = std::function<inertia::MassProperties(const models::PartMesh&)>;

// inertia::compute_mass_properties.
const MassPropertiesFn& default_mass_properties();

}  // namespace vantorel::exporters
