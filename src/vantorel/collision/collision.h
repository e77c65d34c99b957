#pragma once
// The collision package's public names, in the order other stages know them:
// generate_collision_meshes and CollisionResult (decompose.h),
// generate_collision_primitives and fit_primitive (primitive_fit.h).

#include "vantorel/collision/decompose.h"
#include "vantorel/collision/primitive_fit.h"

// The module at large (its place in the map, its rules and what it leans on):
//
// Collision geometry (`vantorel::collision`): collision mesh files per part with the strategy
// choice, the bounded piece cache, pieces made ahead into it and the one-hull fallback (`decompose`:
// `generate_collision_meshes`, `prepare_collision_meshes`, `CollisionResult`), the three piece producers (`convex_pieces`),
// our own approximate convex decomposition (`convex_decomposition`, with the solid-distance grid
// of `solid_field`), segmentation fragments (`segmentation`: `segmentation_fragments`,
// `SEG_COACD`), enclosing shapes (`bounding_shapes`) and primitive fits per part (`primitive_fit`:
// `fit_primitive`, `generate_collision_primitives`), a wheel's cylinder of its own radius and width
// about its axle (`wheel_cylinder`), quadric decimation through meshoptimizer
// (`decimation`) and part-mesh simplification and display copies (`simplify`:
// `simplify_part_meshes`, `build_display_meshes`, `decimate_display`); collision pieces of links a
// simulator lets collide trimmed apart where they overlap at rest, across a joint's motion where
// they are its two sides, slivers dropped, what cannot be trimmed reported for exclusion
// (`rest_clearance`: `clear_rest_overlaps`, its trims chosen with only the cuts the choice
// needs made, each first bounded by clipping the piece's faces: `trim_choice`); `collision.h` gathers the package's four public
// names; may use `util`, `models`, `mesh` and the name vocabulary of `parts/fasteners`.
//
// `collision` uses `util`, `models`, `mesh` and `parts/fasteners`; meshoptimizer appears only in
// `collision/decimation.cpp`, and collision files are named through `util::safe_file_stem` and
// `util::contained_path` like visual files.
