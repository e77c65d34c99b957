#pragma once
// The collision package's public names, in the order other stages know them:
// generate_collision_meshes and CollisionResult (decompose.h),
// generate_collision_primitives and fit_primitive (primitive_fit.h).

#include "vantorel/collision/decompose.h"
#include "vantorel/collision/primitive_fit.h"
