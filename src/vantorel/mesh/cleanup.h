#pragma once
// In-place clean-up and repair of a triangle mesh. Each function keeps the
// order of what it keeps, so results are deterministic.

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Merges vertices whose coordinates agree after rounding to `tolerance`,
// keeping the first of each group, and re-indexes the faces. Vertices no face
// uses are dropped as well.
void merge_vertices(TriMesh& mesh, double tolerance = kMergeTolerance);

// Keeps faces with three distinct indices and non-zero area (height above
// kMergeTolerance). Returns how many faces were dropped.
Index remove_degenerate_faces(TriMesh& mesh);

// Keeps the first face of each set that uses the same three vertices (in any
// order). Returns how many faces were dropped.
Index remove_duplicate_faces(TriMesh& mesh);

// Drops vertices with a non-finite coordinate and every face that uses one.
void remove_infinite_values(TriMesh& mesh);

// Drops vertices that no face uses and re-indexes the faces.
void remove_unreferenced_vertices(TriMesh& mesh);

// Closes holes whose boundary loop has 3 or 4 edges (a triangle or a quad);
// larger holes stay open. Returns how many faces were added.
Index fill_holes(TriMesh& mesh);

// Makes the winding consistent across each face-connected piece, then flips
// the whole mesh when its signed volume is negative (decided once for the
// whole mesh, so a hollow solid keeps its inner shell inward).
void fix_normals(TriMesh& mesh);

// Reverses every face.
void invert(TriMesh& mesh);

}  // namespace vantorel::mesh
