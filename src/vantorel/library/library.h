#pragma once
// The standard-part library: catalogued hardware (servos, steppers, motors,
// bearings, fasteners, hinges, sensors) recognised by name and size gives
// joints their kind, datasheet axes and limits; densities come from part
// names or a picked material; recognised sensors become simulator blocks.
//
// Joint passes take the parts, the joints and an optional catalogue path
// (the option, else VANTOREL_CATALOG, else the packaged catalogue); a
// missing or invalid catalogue changes nothing.

#include "vantorel/library/axis_priors.h"      // IWYU pragma: export
#include "vantorel/library/catalog.h"          // IWYU pragma: export
#include "vantorel/library/identity.h"         // IWYU pragma: export
#include "vantorel/library/material_match.h"   // IWYU pragma: export
#include "vantorel/library/materials.h"        // IWYU pragma: export
#include "vantorel/library/sensors.h"          // IWYU pragma: export
#include "vantorel/library/servo_limits.h"     // IWYU pragma: export
