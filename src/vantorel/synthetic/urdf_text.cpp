/*
 * Turns a robot into URDF text by joining strings. robot_to_urdf writes the header, then a block
 * per link and a block per joint in stored order, and closes the root element. link_xml uses one
 * geometry string twice and works out the inertia from the unrounded sizes, while joint_xml
 * decides from the joint type which of the axis and limit elements appear. Nothing is kept between
 * calls.
 */
#include "vantorel/synthetic/urdf_text.h"

#include <stdexcept>
#include <string_view>

#include "vantorel/util/pyformat.h"
#include "vantorel/xml/escape.h"

namespace vantorel::synthetic {
namespace {

std::string f4(double x) { return util::format_fixed(x, 4); }
// Link inertias are small: 0.000067 would become 0.0001 with four decimals.
std::string f6(double x) { return util::format_fixed(x, 6); }

// Must run before dims is indexed, so that a short vector raises an error instead of being read
// past its end.
void require_dims(const SynthLink& link, std::size_t count) {
  if (link.dims.size() != count) {
    throw std::invalid_argument("link '" + link.name + "' of shape '" + link.shape + "' needs " +
                                std::to_string(count) + " dims, got " + std::to_string(link.dims.size()));
  }
}

}  // namespace

std::array<double, 3> inertia_box(double m, double x, double y, double z) {
  // Each moment takes the two edges perpendicular to its axis, so a box that is long in x is
  // easiest to turn about x.
  return {m * (y * y + z * z) / 12.0, m * (x * x + z * z) / 12.0, m * (x * x + y * y) / 12.0};
}

std::string link_xml(const SynthLink& link) {
  std::string geom;
  std::array<double, 3> inertia{};
  if (link.shape == "box") {
    require_dims(link, 3);
    const double x = link.dims[0], y = link.dims[1], z = link.dims[2];
    geom = "<box size=\"" + f4(x) + " " + f4(y) + " " + f4(z) + "\"/>";
    inertia = inertia_box(link.mass, x, y, z);
  } else {
    require_dims(link, 2);
    const double r = link.dims[0], length = link.dims[1];
    geom = "<cylinder radius=\"" + f4(r) + "\" length=\"" + f4(length) + "\"/>";
    // The moment about any axis through the centre and across the cylinder, which is why x and y
    // share it; only z has its own formula.
    const double side = link.mass * (3.0 * r * r + length * length) / 12.0;
    inertia = {side, side, link.mass * r * r / 2.0};
  }
  return "  <link name=\"" + xml::escape(link.name) + "\">\n" +
         "    <visual><geometry>" + geom + "</geometry></visual>\n" +
         "    <collision><geometry>" + geom + "</geometry></collision>\n" +
         "    <inertial><mass value=\"" + f4(link.mass) + "\"/><inertia ixx=\"" + f6(inertia[0]) + "\" iyy=\"" +
         f6(inertia[1]) + "\" izz=\"" + f6(inertia[2]) + "\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>\n" +
         "  </link>\n";
}

std::string joint_xml(const SynthJoint& joint) {
  std::string axis;
  if (is_movable(joint.jtype)) {
    axis = "<axis xyz=\"" + std::to_string(joint.axis[0]) + " " + std::to_string(joint.axis[1]) + " " +
           std::to_string(joint.axis[2]) + "\"/>";
  }
  std::string limit;
  // URDF requires a limit for these two types, so it is written even when the effort is zero.
  if (joint.jtype == "revolute" || joint.jtype == "prismatic") {
    limit = "<limit lower=\"" + f4(joint.lower) + "\" upper=\"" + f4(joint.upper) + "\" effort=\"" +
            util::format_fixed(joint.effort, 2) + "\" velocity=\"1.0\"/>";
  } else if (joint.jtype == "continuous" && joint.effort > 0.0) {
    // A continuous joint has no end stops, so its limit carries effort and velocity only.
    limit = "<limit effort=\"" + util::format_fixed(joint.effort, 2) + "\" velocity=\"1.0\"/>";
  }
  // A fixed joint leaves both strings empty, and its fourth line is then four spaces, so the block
  // keeps its five lines.
  return "  <joint name=\"" + xml::escape(joint.name) + "\" type=\"" + xml::escape(joint.jtype) + "\">\n" +
         "    <parent link=\"" + xml::escape(joint.parent) + "\"/><child link=\"" + xml::escape(joint.child) +
         "\"/>\n" + "    <origin xyz=\"" + f4(joint.origin[0]) + " " + f4(joint.origin[1]) + " " +
         f4(joint.origin[2]) + "\" rpy=\"0 0 0\"/>\n" + "    " + axis + limit + "\n" + "  </joint>\n";
}

std::string robot_to_urdf(const SynthRobot& robot, const std::string& spdx) {
  // Entities mean nothing inside a comment: an identifier that could end it
  // is refused instead.
  if (spdx.find("--") != std::string::npos || spdx.ends_with('-')) {
    throw std::invalid_argument("SPDX identifier '" + spdx + "' cannot stand in an XML comment");
  }
  std::string out = "<?xml version=\"1.0\"?>\n<!-- SPDX-License-Identifier: " + spdx +
                    " -->\n<!-- synthetic: vantorel B4 procedural robot -->\n<robot name=\"" +
                    xml::escape(robot.name) + "\">\n";
  for (const SynthLink& link : robot.links) out += link_xml(link);
  for (const SynthJoint& joint : robot.joints) out += joint_xml(joint);
  out += "</robot>\n";
  return out;
}

}  // namespace vantorel::synthetic
