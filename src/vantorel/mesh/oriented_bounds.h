#pragma once
// The oriented bounding box of a point set, as the Python mesh library's
// `bounding_box_oriented` finds it: among the box directions that a face of
// the convex hull gives, the box of least volume, its cross-section the
// smallest-area rectangle of the projected hull.

#include <array>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Edge lengths of the smallest-volume box aligned with a hull face, in the
// points' units, in no particular order. Of a hull with more than 96 face
// directions only the 96 of largest total face area are tried. Throws MeshError where the convex
// hull does (fewer than 4 points, flat or degenerate sets).
std::array<double, 3> oriented_extents(const Points& points);

// A lower bound on the points' least width (the thinnest slab holding them),
// which no edge of any box around them can be shorter than, found without a
// hull. Directions are refined where the widths come closest to `target`
// until the bound reaches it, a width measured below it shows it cannot, or
// `max_widths` widths have been measured; the bound holds at every stop. 0
// for fewer than two points or a coordinate that is not finite.
double least_width_bound(const Points& points, double target, std::size_t max_widths = 400);

}  // namespace vantorel::mesh
