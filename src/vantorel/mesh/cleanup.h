#pragma once
// In-place clean-up and repair of a triangle mesh. Each function keeps the
// order of what it keeps, so results are deterministic. Every function checks
// the face indices first and throws MeshError when one is out of range.

#include <vector>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::mesh {

// Merges vertices whose coordinates agree after rounding to the decimal digits
// of `tolerance` (1e-8: coordinates times 1e8, rounded half to even), keeping
// the first of each group, and re-indexes the faces. Vertices no face uses are
// dropped as well; a mesh without faces merges all its vertices.
void merge_vertices(TriMesh& mesh, double tolerance = kMergeTolerance);

// Keeps the faces both of whose heights (twice the area over the edge from
// the first vertex to the second, and over the edge from the first to the
// third) exceed kMergeTolerance; a face with a repeated index or a non-finite
// corner never passes. Vertices are left alone. Returns how many faces were
// dropped.
Index remove_degenerate_faces(TriMesh& mesh);

// Keeps the first face of each set that uses the same three vertices (in any
// order). Returns how many faces were dropped.
Index remove_duplicate_faces(TriMesh& mesh);

// The flags behind the two above, one per face (1: kept), the mesh left
// alone; update_faces applies them. A caller that must keep the faces it had
// when nothing is dropped can then look before it changes anything.
std::vector<char> nondegenerate_faces(const TriMesh& mesh);
std::vector<char> unique_faces(const TriMesh& mesh);
// Keeps the faces whose flag is set, in order; returns how many were dropped.
// Throws MeshError unless there is one flag per face.
Index update_faces(TriMesh& mesh, const std::vector<char>& keep);

// Drops vertices with a non-finite coordinate and every face that uses one.
void remove_infinite_values(TriMesh& mesh);

// Drops vertices that no face uses and re-indexes the faces.
void remove_unreferenced_vertices(TriMesh& mesh);

// What a mesh file gets when it is loaded with default processing: non-finite
// vertices removed, then coincident vertices merged.
void process(TriMesh& mesh);

// Closes holes whose boundary loop has 3 or 4 edges (a triangle or a quad);
// larger holes stay open. New faces are appended, wound against the boundary
// edge they close. Returns how many faces were added.
Index fill_holes(TriMesh& mesh);

// Makes the winding consistent across each face-connected piece (breadth-first
// from each piece's lowest face, which keeps its winding), then flips the whole
// mesh when its signed volume is negative (decided once for the whole mesh, so
// a hollow solid keeps its inner shell inward).
void fix_normals(TriMesh& mesh);

// Reverses every face: (a, b, c) becomes (c, b, a).
void invert(TriMesh& mesh);

}  // namespace vantorel::mesh
