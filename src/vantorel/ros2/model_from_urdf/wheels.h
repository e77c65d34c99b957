#pragma once
// The wheel layouts of a URDF robot, from its joint records and its tree
// alone, never guessed: the drive wheels of a differential-drive or
// skid-steer base (every continuous joint, its side by the sign of its
// origin's y in its parent's frame, REP 103: +y left), and the four corner
// wheels of a four-wheeled base (wheel-named continuous or revolute joints
// placed by their rest-pose positions, +x forward). Wherever the geometry
// leaves the answer open the result is none, with no reason.

#include <optional>
#include <string>

#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/schema/wheels.h"

namespace vantorel::ros2::model_from_urdf {

// The radius of the first direct <link> of `root` named exactly `link_name`
// whose first <collision>'s first <geometry>'s first child <cylinder> has a
// `radius`; none when no such link does. A radius that is no number throws
// std::invalid_argument.
std::optional<double> cylinder_radius(const xml::Element& root, const std::string& link_name);

// The continuous joints split by the sign of origin y, or none when there
// are fewer than two or an odd number of them, one lies at y = 0 exactly,
// the sides differ in size, a side's |y| spread exceeds a quarter of its
// largest |y|, or no wheel link (left then right, each ascending by name)
// has a collision cylinder radius. Reads only `kind`, `child` and
// `origin_xyz`; the tree only for radii.
std::optional<schema::DiffDriveWheels> detect_diff_drive_wheels(const xml::Element& root, const Joints& joints);

// The four corner wheels, or none unless exactly four continuous or
// revolute joints have wheel-named children (parts::is_wheel_name) whose
// rest-pose positions split into a front pair of strictly larger mean x and
// a rear pair, each pair with two distinct y (the larger is left), and one
// of them (in joint order) has a collision cylinder radius. A wheel the walk
// does not reach stands at its own joint origin.
std::optional<schema::AckermannAxles> detect_ackermann_axles(const xml::Element& root, const Joints& joints);

}  // namespace vantorel::ros2::model_from_urdf
