#pragma once
// The wheel layouts of a URDF robot, from its joint records and its tree
// alone, never guessed: the drive wheels of a differential-drive or
// skid-steer base (every continuous joint but a caster's, its side by the
// sign of the y at which its wheel stands in the root link's frame, REP
// 103: +y left), and
// the four corner
// wheels of a four-wheeled base (wheel-named continuous or revolute joints
// placed by their rest-pose positions, +x forward). Wherever the geometry
// leaves the answer open the result is none, with no reason.

#include <numbers>
#include <optional>
#include <string>

#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/model_from_urdf/link_transforms.h"
#include "vantorel/ros2/schema/wheels.h"

namespace vantorel::ros2::model_from_urdf {

// The radius of the first direct <link> of `root` named exactly `link_name`
// whose first <collision>'s first <geometry>'s first child <cylinder> has a
// `radius`; none when no such link does. A radius that is no number throws
// std::invalid_argument.
std::optional<double> cylinder_radius(const xml::Element& root, const std::string& link_name);

// The continuous joints, but a caster's (one that turns_about_up, read
// through the URDF's rest pose, and one hung from such a swivel), split by
// the sign of their wheels' y, or none when there
// are fewer than two or an odd number of them, one lies at y = 0 exactly,
// the sides differ in size, a side's |y| spread exceeds a quarter of its
// largest |y|, or no wheel link (left then right, each ascending by name)
// has a collision cylinder radius. Each wheel's y is where the URDF's own
// joints place its link at rest, and its joint's `origin_xyz` where they do
// not (a link no joint of the text leads to, a text whose joints do not
// read). Reads only `kind`, `child` and `origin_xyz` of `joints`.
std::optional<schema::DiffDriveWheels> detect_diff_drive_wheels(const xml::Element& root, const Joints& joints);

// The most a steering joint's axis leans from the base's up (+z): a knuckle
// turns about a near-vertical line.
inline constexpr double kMaxKnuckleTilt = 30.0 * std::numbers::pi / 180.0;

// A joint that can steer a wheel hung from it: revolute or continuous, its
// axis (x when absent) within kMaxKnuckleTilt of +z, either sense. The axis
// is read in the base's frame: turned by its child link's rest pose in
// `frames` when given (a URDF's joints, whose axes are in their own
// frames), else as the joint holds it (a conversion's joints, whose axes
// are in the base's frame already).
bool turns_about_up(const models::JointPrediction& joint, const LinkTransforms* frames = nullptr);

// The one steering lookup of a wheel, whatever reads the robot (the stack
// planner, the package's controllers, a retrieved robot's adaptation): the
// joint into the link the joint of `wheel` (its child link) hangs from,
// when that joint turns_about_up; nullptr for a wheel no joint holds, a
// wheel on a root link, and a knuckle that is fixed, slides or leans.
const models::JointPrediction* steering_joint(const Joints& joints, const std::string& wheel,
                                              const LinkTransforms* frames = nullptr);

// The four corner wheels, or none unless exactly four continuous or
// revolute joints have wheel-named children (parts::is_wheel_name) whose
// rest-pose positions split into a front pair of strictly larger mean x and
// a rear pair, each pair with two distinct y (the larger is left), and one
// of them (in joint order) has a collision cylinder radius. A wheel the walk
// does not reach stands at its own joint origin. Each axle's track is the y
// distance of its two wheels where they stand; `track` is their mean. Each
// front wheel's steering joint is its steering_joint, the axis read through
// the rest pose of `root`.
std::optional<schema::AckermannAxles> detect_ackermann_axles(const xml::Element& root, const Joints& joints);

}  // namespace vantorel::ros2::model_from_urdf
