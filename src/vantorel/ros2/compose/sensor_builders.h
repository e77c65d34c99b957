#pragma once
// The composer's lidar and camera builders behind the sensor-mounting seam
// of retrieval (retrieval/sensors.h): that module stands below the composer
// in the module order, so callers above both hand these in to mount a
// mission's sensors on a robot the composer did not build.

#include "vantorel/retrieval/sensors.h"

namespace vantorel::ros2::compose {

const retrieval::SensorBuilders& composer_sensor_builders();

}  // namespace vantorel::ros2::compose
