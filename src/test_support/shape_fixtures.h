#pragma once
// Closed triangle meshes for the joint-classifier tests and benchmarks,
// beside the plain boxes of meshes.h and the prisms of prisms.h: subdivided
// boxes, centred cylinders, tubes and an L-bracket, all wound outward, and
// parts made from them. Shapes are centred on the origin and aligned with the
// world axes unless moved with `transformed`.

#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/mesh/trimesh.h"
#include "vantorel/models.h"

namespace vantorel::test_support {

// A box with the given edge lengths; each face split into `divisions` x
// `divisions` quads (12 * divisions^2 triangles), vertices shared.
mesh::TriMesh subdivided_box_mesh(const models::Vec3& extents, int divisions);

// A closed cylinder along Z centred on the origin, `segments` around
// (4 * segments triangles).
mesh::TriMesh cylinder_mesh(double radius, double length, int segments);

// A closed tube along Z between `inner` and `outer` radii (8 * segments triangles).
mesh::TriMesh tube_mesh(double inner, double outer, double length, int segments);

// A saddle: the part of a tube along Z between `inner` and `outer` radii
// that spans `half_angle` radians either side of +Y, closed by its radial
// end faces, `segments` around.
mesh::TriMesh saddle_mesh(double inner, double outer, double half_angle, double length, int segments);

// An L-shaped prism: a `leg` x `leg` L of bar width `width` in the XY plane
// (corner at the origin, legs along +X and +Y), extruded `depth` along Z.
mesh::TriMesh l_bracket_mesh(double leg, double width, double depth);

// A closed torus around Z centred on the origin: tube centre-line radius
// `major`, tube radius `minor`, 2 * major_segments * minor_segments triangles.
mesh::TriMesh torus_mesh(double major, double minor, int major_segments, int minor_segments);

// A closed UV sphere centred on the origin: `rings` bands from pole to pole,
// `segments` around (2 * segments * (rings - 1) triangles).
mesh::TriMesh sphere_mesh(double radius, int rings, int segments);

// Every triangle split into k x k smaller ones (k^2 times the faces), edge
// vertices shared between neighbours, the shape unchanged.
mesh::TriMesh subdivided_mesh(const mesh::TriMesh& mesh, int k);

// `mesh` with every vertex moved by `transform`.
mesh::TriMesh transformed(const mesh::TriMesh& mesh, const Eigen::Isometry3d& transform);

// A part mesh named `name` holding the mesh, fused from `merged_from`.
models::PartMesh make_part_mesh(const std::string& name, const mesh::TriMesh& mesh,
                                std::vector<std::string> merged_from = {});

// An assembly part holding the mesh, and optionally B-Rep features.
models::AssemblyPart make_part(const std::string& name, const mesh::TriMesh& mesh,
                               std::optional<models::BRepFeatures> brep = std::nullopt);

}  // namespace vantorel::test_support
