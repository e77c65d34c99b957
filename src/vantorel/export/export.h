#pragma once
// The simulator exporters beyond the URDF, from one place: the SDF model and
// world, the USD stage, the MJCF model and the Drake model directives, with
// the availability probes (USD is written here as text, so it is always
// available; MJCF needs the physics worker; Drake is not installed, and the
// directives need none), and the ROS 2 description package. The MoveIt
// package joins here as it is built.

#include "vantorel/export/drake.h"         // IWYU pragma: export
#include "vantorel/export/mjcf.h"          // IWYU pragma: export
#include "vantorel/export/ros2_package.h"  // IWYU pragma: export
#include "vantorel/export/sdf.h"           // IWYU pragma: export
#include "vantorel/export/usd.h"           // IWYU pragma: export
#include "vantorel/export/world.h"         // IWYU pragma: export
