#pragma once
// From exact B-Rep solids to triangle meshes later stages can trust: the
// per-solid deflection, and the weld and repair of the kernel's per-face
// triangle soup into a connected, outward-wound mesh.

#include "vantorel/mesh/trimesh.h"

namespace vantorel::ingest::step {

// The linear deflection (mm) for a solid whose bounding-box diagonal is
// `diagonal_mm`: min(ceiling, max(MIN_DEFLECTION, diagonal * RELATIVE_DEFLECTION_FACTOR)).
double adaptive_deflection_for_diagonal(double diagonal_mm, double ceiling_mm);

// Reverses every face (second and third index exchanged) when the signed
// volume is negative; returns whether it did. A zero volume is left alone.
bool orient_outward(mesh::TriMesh& mesh);

// Merges coincident vertices, drops degenerate faces and unused vertices,
// makes a closed consistent mesh wind outward, then orients the whole mesh by
// its signed volume. When the repair fails or leaves no face, the raw input
// is returned instead, only oriented.
mesh::TriMesh weld_and_repair(mesh::TriMesh raw);

}  // namespace vantorel::ingest::step
