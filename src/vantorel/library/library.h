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

// The module at large (its place in the map, its rules and what it leans on):
//
// The standard-part library (`vantorel::library`, umbrella header `library.h`): the part
// catalogue, its path, cache and `identify` (`catalog`), catalogue identity on joints
// `apply_library` (`identity`), actuator axis priors `apply_axis_priors` (`axis_priors`),
// actuator-driven limits `apply_servo_limits` (`servo_limits`), the material density table
// `material_density`/`apply_material` (`materials`), the density catalogue by part name
// `apply_material_density` (`material_match`), catalogue sensors and Gazebo sensor blocks
// `identify_sensors`/`gazebo_blocks_for` (`sensors`), the shared JSON reading of its data files
// (`data_file`); its data files are `data/library/`; may use `util`, `xml` (its escaping),
// `models`, `mesh`, `corpus` (its number reader), `parts`, `features` and the joint-list shapes of
// `joints/results`.
