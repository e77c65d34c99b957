#pragma once
// Cross-sections of a triangle mesh by parallel planes, and the area each
// encloses. A plane cuts every triangle that has corners on both sides into
// one segment; segments meet at the mesh edges they cross, so they are joined
// into loops by edge, not by coordinates. Nested loops alternate between
// outline and hole (a loop inside an odd number of others is a hole); chains
// that do not close (an open or non-manifold surface) enclose nothing.

#include <vector>

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::ingest::segment {

// One closed loop of a section, in a two-dimensional frame of its plane.
using SectionLoop = std::vector<Eigen::Vector2d>;

// The closed loops of the section of `mesh` by the plane p . axis = offset.
// A corner exactly on the plane counts on the positive side. `axis` must be
// of unit length. Throws MeshError for face indices out of range.
std::vector<SectionLoop> section_loops(const mesh::TriMesh& mesh, const mesh::Vec3& axis, double offset);

// Signed area of a loop by the shoelace formula (counter-clockwise positive).
double loop_area(const SectionLoop& loop);

// The area the loops enclose: outlines minus their holes, judged by nesting
// parity. Loops must not cross one another (sections of a closed surface
// never do).
double enclosed_area(const std::vector<SectionLoop>& loops);

// The enclosed area of the section by each plane p . axis = offsets[k]
// (`axis` of unit length): 0 where the plane misses the mesh, or where its
// section cannot be worked out. The mesh is read once for all planes.
std::vector<double> section_areas(const mesh::TriMesh& mesh, const mesh::Vec3& axis,
                                  const std::vector<double>& offsets);

}  // namespace vantorel::ingest::segment
