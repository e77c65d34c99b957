#pragma once
// Steering knuckles for a four-wheel base retrieved for an Ackermann
// mission: each front wheel that does not already steer gets a knuckle link
// (small fixed inertia, no geometry) joined to the chassis by a revolute
// steering joint that takes over the wheel joint's pose; the wheel joint
// then hangs from the knuckle with an identity pose, so nothing moves at
// rest. A wheel's steering joint is the joint whose child is the wheel
// joint's parent link, and it steers only when that joint is revolute or
// continuous: a chassis under a fixed footprint joint still gets knuckles.

#include "vantorel/ros2/schema/wheels.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::ros2::adapt {

// The first <joint> directly under `root` whose first <child link> is
// `child_link`, or nullptr.
xml::Element* find_joint_by_child(xml::Element& root, const std::string& child_link);

// Whether the wheel joint's parent link is the child of a revolute or
// continuous joint.
bool has_steering_knuckle(xml::Element& root, const xml::Element& wheel_joint);

// For "front_left" then "front_right" (wheel links from `axles`): skips a
// side whose wheel no joint holds, that already steers, or whose wheel
// joint's <parent> names no link; else appends "<side>_steering_knuckle"
// and the revolute "<side>_steer_knuckle_joint" (origin texts copied from the
// wheel joint, axis z, limit +-0.6 rad) to the root, re-parents the wheel
// joint and sets its origin (when it has one) to "0 0 0" / "0 0 0".
// Applied to its own output it changes nothing.
void synthesize_ackermann_steering(xml::Element& root, const schema::AckermannAxles& axles);

}  // namespace vantorel::ros2::adapt
