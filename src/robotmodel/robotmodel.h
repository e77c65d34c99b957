#pragma once
// The robot-model library in one include: value types, geometry, the model
// records, the builder, validation, URDF text and mesh inertia. It depends on
// Eigen and pugixml only.

#include "robotmodel/builder.h"       // IWYU pragma: export
#include "robotmodel/errors.h"        // IWYU pragma: export
#include "robotmodel/geometry.h"      // IWYU pragma: export
#include "robotmodel/library.h"       // IWYU pragma: export
#include "robotmodel/mesh_inertia.h"  // IWYU pragma: export
#include "robotmodel/model.h"         // IWYU pragma: export
#include "robotmodel/urdf_writer.h"   // IWYU pragma: export
#include "robotmodel/validate.h"      // IWYU pragma: export
#include "robotmodel/values.h"        // IWYU pragma: export
