#pragma once
// The URDF document of a synthetic robot: the same primitive as visual and
// collision, a closed-form diagonal inertia, joint origins and the axis and
// limits each joint type needs, an SPDX licence comment and a banner marking
// the robot as generated. Only builds text; reads and writes no file. Names
// are XML-escaped (the generator's own names need none, so its text is
// unchanged by it).

#include <array>
#include <string>

#include "vantorel/synthetic/robot.h"

namespace vantorel::synthetic {

// The whole document, every line ending in "\n". Throws std::invalid_argument
// for a box link without exactly three dims or another link without exactly
// two, and for an `spdx` that would end its XML comment ("--", a final "-").
std::string robot_to_urdf(const SynthRobot& robot, const std::string& spdx = "Apache-2.0");

// The five lines of one link's block; any shape other than "box" is written
// as a cylinder along the link's z axis.
std::string link_xml(const SynthLink& link);

// The five lines of one joint's block; the fourth holds the axis (movable
// types) and the limit (revolute and prismatic; continuous with a positive
// effort), either possibly empty.
std::string joint_xml(const SynthJoint& joint);

// Principal moments (ixx, iyy, izz) about the centre of a solid box of mass
// `m` (kg) and full edges x, y, z (m).
std::array<double, 3> inertia_box(double m, double x, double y, double z);

}  // namespace vantorel::synthetic
