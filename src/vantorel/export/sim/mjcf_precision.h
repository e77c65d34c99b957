#pragma once
// MuJoCo 2.2.2 saves every number of a model with six significant digits,
// which moves a body 1.23456789 m out by 2e-6 m and cuts a joint's range of
// pi to 3.14159. The saved document's numbers that come straight from the
// URDF get the URDF's own values back, written as shortest round-trip texts:
// body poses (the joint origins), inertial positions and masses, joint
// axes, ranges, damping and friction, collision geom poses and primitive
// sizes. A value is replaced only where MuJoCo's six digits agree with the
// URDF's, so nothing MuJoCo computed or changed is overwritten. A whole
// number past a 32-bit int, which that saver writes as -2147483648 (a joint
// range of +-1e16, the usual "no bound"; a damping, mass or inertia as
// large), gets the URDF's value back too, for the principal moments of
// inertia MuJoCo computed the URDF tensor's own.

#include "vantorel/xml/element_tree.h"

namespace vantorel::exporters::detail {

// Restores the URDF's digits in the saved MJCF document `mjcf_root`; `robot`
// is the URDF's <robot> element the model was compiled from.
void restore_urdf_precision(xml::Element& mjcf_root, const xml::Element& robot);

}  // namespace vantorel::exporters::detail
