#pragma once
// Geometry of visual and collision elements: three primitives sized in
// metres and a mesh file referenced by a path relative to the URDF file.

#include <string>
#include <variant>

#include "robotmodel/values.h"

namespace robotmodel {

// Full edge lengths along the box's own x, y and z axes.
struct Box {
  Vec3 size = Vec3::Zero();
  bool operator==(const Box&) const = default;
};
// Radius, and length along the cylinder's own z axis.
struct Cylinder {
  double radius = 0.0;
  double length = 0.0;
  bool operator==(const Cylinder&) const = default;
};
struct Sphere {
  double radius = 0.0;
  bool operator==(const Sphere&) const = default;
};
// A mesh file, written into the URDF exactly as given.
struct Mesh {
  std::string filename = {};
  bool operator==(const Mesh&) const = default;
};

using Geometry = std::variant<Box, Cylinder, Sphere, Mesh>;

// Primitive constructors. Every size must be positive and finite; anything
// else throws RobotPhysicsError naming the value.
Geometry box(double x, double y, double z);
Geometry cylinder(double radius, double length);
Geometry sphere(double radius);

// A mesh file reference ("meshes/link_visual.stl"). Throws RobotModelError
// for an empty path or one XML cannot carry.
Geometry mesh(const std::string& path);

}  // namespace robotmodel
