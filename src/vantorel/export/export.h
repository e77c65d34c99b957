#pragma once
// The simulator exporters beyond the URDF, from one place: the SDF model and
// world, the USD stage and the Drake model directives, with the availability
// probes (USD is written here as text, so it is always available; Drake is
// not installed, and the directives need none) and the ROS 2 description
// package. The MJCF exporter and the MoveIt package join here as they are
// built.

#include "vantorel/export/drake.h"         // IWYU pragma: export
#include "vantorel/export/ros2_package.h"  // IWYU pragma: export
#include "vantorel/export/sdf.h"           // IWYU pragma: export
#include "vantorel/export/usd.h"           // IWYU pragma: export
#include "vantorel/export/world.h"         // IWYU pragma: export
