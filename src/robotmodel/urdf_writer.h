#pragma once
// The URDF text of a robot model. Deterministic: the same model gives the
// same bytes. Layout: an XML declaration, a banner comment naming this
// library, then <robot> holding the material definitions (one per name, in
// order of first use, with the first colour met), every link in model
// order, then every joint in model order.
//
//   link:  inertial (origin, mass, inertia ixx ixy ixz iyy iyz izz), visuals
//          (origin, geometry, material by name), collisions (origin, geometry)
//   joint: parent, child, origin, axis, limit (lower, upper, effort,
//          velocity; a bound that is absent is not written), dynamics
//          (damping, friction), mimic (joint, multiplier, offset)
//
// Optional parts that are absent are left out; an origin without rotation
// has no rpy attribute. Numbers use format_number (shortest round trip),
// after rounding residue is written as 0: a component of an origin, an axis
// or an inertia's products at most 1e-12 of the scale it stands at (one
// metre or the origin's largest component, the axis's largest component,
// the largest diagonal term), and a limit bound, damping, friction or mimic
// offset at most 1e-12 in its unit.

#include <string>

#include "robotmodel/model.h"

namespace robotmodel {

std::string write_urdf(const Robot& robot);

}  // namespace robotmodel
