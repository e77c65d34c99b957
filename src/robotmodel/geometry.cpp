/*
 * Builds each Geometry variant only after its input passes: primitive sizes are checked in
 * argument order, so the first bad one is named in the error, while a mesh path is checked as text
 * and the file is not opened.
 */
#include "robotmodel/geometry.h"

#include <cmath>

#include "robotmodel/errors.h"
#include "robotmodel/text.h"

namespace robotmodel {

namespace {

void check_size(const char* shape, const char* what, double value) {
  // The negated comparison also catches NaN, for which value > 0.0 is false.
  if (!(value > 0.0) || !std::isfinite(value)) {
    throw RobotPhysicsError(std::string(shape) + " " + what + " must be positive and finite; got " +
                            format_number(value));
  }
}

}  // namespace

Geometry box(double x, double y, double z) {
  check_size("box", "size x", x);
  check_size("box", "size y", y);
  check_size("box", "size z", z);
  return Box{Vec3(x, y, z)};
}

Geometry cylinder(double radius, double length) {
  check_size("cylinder", "radius", radius);
  check_size("cylinder", "length", length);
  return Cylinder{radius, length};
}

Geometry sphere(double radius) {
  check_size("sphere", "radius", radius);
  return Sphere{radius};
}

Geometry mesh(const std::string& path) {
  check_name("mesh path", path);
  return Mesh{path};
}

}  // namespace robotmodel
