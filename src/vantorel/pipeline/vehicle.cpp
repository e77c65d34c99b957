#include "vantorel/pipeline/vehicle.h"

// placeholder until the orientation module lands: no assembly is taken for a vehicle.

namespace vantorel::pipeline {

bool looks_like_vehicle(const joints::Parts& /*parts*/) { return false; }

std::optional<models::Vec3> vehicle_up_axis(const joints::Parts& /*parts*/, const joints::Joints& /*joints*/) {
  return std::nullopt;
}

}  // namespace vantorel::pipeline
