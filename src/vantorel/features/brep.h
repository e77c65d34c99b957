#pragma once
// Operations on the exact B-Rep features of STEP/IGES solids: the dominant
// cylinder of a part and whether two cylinders share one axis line. Pure
// functions of the records; they never need the CAD kernel.

#include <optional>

#include "vantorel/models.h"

namespace vantorel::features {

// Kernel lengths (mm) and areas (mm^2) to metres and square metres.
inline constexpr double MM_TO_M = 0.001;
inline constexpr double MM2_TO_M2 = 1e-6;
// Smallest cylindrical (and spherical) and planar face kept, m^2 (5 mm^2).
inline constexpr double MIN_CYLINDER_AREA = 5e-6;
inline constexpr double MIN_PLANE_AREA = 5e-6;

// The largest-area cylinder (the first of equal areas), or nullopt when the
// record has none.
std::optional<models::CylinderFeature> dominant_cylinder_axis(const models::BRepFeatures& features);

// Whether b's axis line coincides with a's: directions within
// `angle_tol_deg` of parallel or antiparallel, and b's axis origin within
// `dist_tol` metres of a's axis line (not symmetric in a and b). A zero
// direction on either side fails the angle test.
bool axes_are_coaxial(const models::CylinderFeature& a, const models::CylinderFeature& b, double angle_tol_deg = 5.0,
                      double dist_tol = 0.005);

}  // namespace vantorel::features

// The module at large (its place in the map, its rules and what it leans on):
//
// B-Rep features of STEP/IGES solids: records-only operations in `brep.h` (no kernel), extraction
// from a kernel shape in `brep_extract.h`; surface clouds and pairwise contact (`contact`), the
// contact graph and its spanning trees (`contact_graph`: joint-bearing contacts first, then seats,
// then touches), each contact read from the meshes as joint, seat or touch (`contact_reading`),
// root choice (`root_choice`: ranked base names, hubs by tree degree, with the wheel test in
// `wheelish`), the oriented kinematic tree with groups that touch nothing joined to their nearest
// group (`contact_tree`), replicated-part instances
// (`patterns`); may use `util`, `models`, `mesh`, `determinism` and `parts` (`vantorel::features`)
//
// `features` uses the CAD kernel in `brep_extract.cpp` only.
