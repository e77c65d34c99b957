#pragma once
// Enclosing shapes of a triangle mesh (of the vertices its faces use): the
// minimum-volume oriented box, a minimum-volume enclosing cylinder, the
// minimal enclosing sphere, and the principal moments and fixed-axis angles
// the primitive fits read from them. All deterministic, in the mesh's frame.

#include <Eigen/Core>

#include "vantorel/mesh/trimesh.h"

namespace vantorel::collision {

struct OrientedBox {
  mesh::Vec3 extents = mesh::Vec3::Zero();  // full side lengths along the box's own X, Y, Z
  // Columns 0-2 the box axes (right-handed), column 3 its centre.
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
};

struct BoundingCylinder {
  double radius = 0.0;
  double height = 0.0;  // full length along the local Z axis
  // Local Z is the axis; column 3 is the mid-height point on it.
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
};

struct BoundingSphere {
  mesh::Vec3 center = mesh::Vec3::Zero();
  double radius = 0.0;
};

// The box of least volume over the orientations set by the hull's face
// normals (the largest 256 by area) and the principal axes. A flat mesh gets
// the least-area rectangle in its plane and zero thickness. Throws
// mesh::MeshError for a mesh without faces.
OrientedBox bounding_box_oriented(const mesh::TriMesh& mesh);

// The enclosing cylinder of least volume over axes from the hull's face
// normals, the principal axes and an even spread of directions, refined
// locally around the best. Throws mesh::MeshError for a mesh without faces.
BoundingCylinder bounding_cylinder(const mesh::TriMesh& mesh);

// The smallest enclosing sphere. Throws mesh::MeshError without faces.
BoundingSphere bounding_sphere(const mesh::TriMesh& mesh);

// Principal moments of inertia of the mesh as a uniform solid of unit
// density, ascending (what the integrals give for an open mesh).
mesh::Vec3 principal_inertia_components(const mesh::TriMesh& mesh);

}  // namespace vantorel::collision
