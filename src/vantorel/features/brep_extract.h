#pragma once
// Extraction of cylinder, plane and sphere features from the exact faces of a
// CAD-kernel solid. Only the CAD kernel can hand over such a solid, so only
// the STEP/IGES reader (and tests) include this header; the class is merely
// named here, its header stays in the .cpp.

#include "vantorel/models.h"

class TopoDS_Shape;

namespace vantorel::features {

// The features of every face of `solid` (placed in world coordinates, mm), in
// face-exploration order, converted to metres: cylinders and spheres of at
// least MIN_CYLINDER_AREA, planes of at least MIN_PLANE_AREA; other surface
// kinds give nothing. Directions are the surfaces' own (face orientation is
// not consulted). Any kernel failure on any face propagates (the kernel's
// Standard_Failure, not a std::exception); nothing partial is returned.
models::BRepFeatures extract_features_from_solid(const TopoDS_Shape& solid);

}  // namespace vantorel::features
