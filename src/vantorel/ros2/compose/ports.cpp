/*
 * Turns sizes, masses and joint settings into URDF text and looks up a module's mounting ports by
 * name. The link emitters format the geometry once, reuse it for visual and collision, and add a
 * solid-body inertial computed from the same dimensions. Numbers pass through a few fixed-point
 * helpers, with moments of inertia taking a separate path that keeps small values from being
 * written as zero. Nothing here holds state, so calls may come in any order.
 */
#include "vantorel/ros2/compose/ports.h"

#include <cmath>

#include "vantorel/util/pyformat.h"
#include "vantorel/xml/escape.h"

namespace vantorel::ros2::compose {
namespace {

using util::format_fixed;

std::string f4(double x) { return format_fixed(x, 4); }
std::string f1(double x) { return format_fixed(x, 1); }

std::string triple(const Vec3& v, int decimals) {
  return format_fixed(v[0], decimals) + " " + format_fixed(v[1], decimals) + " " + format_fixed(v[2], decimals);
}

// The products of inertia are written as plain zeros, which holds because boxes and cylinders are
// symmetric about the axes used here.
std::string inertia_element(double ixx, double iyy, double izz) {
  return "<inertia ixx=\"" + format_moment(ixx) + "\" ixy=\"0\" ixz=\"0\" iyy=\"" + format_moment(iyy) +
         "\" iyz=\"0\" izz=\"" + format_moment(izz) + "\"/>";
}

// The moment about an axis is mass / 12 times the sum of the squares of the other two edges. Edges
// 1, 2, 3 with mass 12 give 4 + 9 = 13, 1 + 9 = 10 and 1 + 4 = 5.
std::string inertial_box(double mass, double sx, double sy, double sz) {
  const double k = mass * 0.08333333333333333;
  return "    <inertial><mass value=\"" + f4(mass) + "\"/>" +
         inertia_element(k * (sy * sy + sz * sz), k * (sx * sx + sz * sz), k * (sx * sx + sy * sy)) + "</inertial>\n";
}

// izz belongs to the cylinder's own axis and ixx to the two across it, before any turn; `rpy` must
// therefore match the geometry's, or the wheel's spin moment would land on the wrong axis. Radius
// 1, length 1, mass 12 give 4, 4 and 6.
std::string inertial_cylinder(double mass, double radius, double length, const std::string& rpy) {
  const double ixx = mass * 0.08333333333333333 * (3 * radius * radius + length * length);
  const double izz = 0.5 * mass * radius * radius;
  return "    <inertial><origin rpy=\"" + rpy + "\"/><mass value=\"" + f4(mass) + "\"/>" +
         inertia_element(ixx, ixx, izz) + "</inertial>\n";
}

}  // namespace

// The returned reference points into `ports`: it ends with the module, and changing the list may
// invalidate it.
const AttachPort& Module::port(std::string_view name) const {
  for (const AttachPort& p : ports) {
    if (p.name == name) return p;
  }
  std::string names;
  for (const AttachPort& p : ports) {
    if (!names.empty()) names += ", ";
    names += util::py_repr_str(p.name);
  }
  throw PortNotFoundError("module " + util::py_repr_str(id) + " has no port " + util::py_repr_str(name) + " (has [" +
                          names + "])");
}

std::string format_moment(double value) {
  if (std::isnan(value) || value == 0.0 || std::fabs(value) >= 0.0001) return format_fixed(value, 6);
  // Three significant digits of the rounded value: its exponent decides how
  // many decimals that takes ("%.3g" gives 1e-05 for 9.996e-06).
  const std::string g = util::format_general(std::fabs(value), 3);
  const std::size_t e = g.find('e');
  // 4.36e-06 has exponent -6, so 2 + 6 = 8 decimals give 0.00000436. Text without an exponent
  // arises when a value such as 0.00009999 rounds up to 0.0001; six decimals then suffice.
  const int decimals = e == std::string::npos ? 6 : 2 - std::stoi(g.substr(e + 1));
  // The signed value is formatted here, since the absolute one served just to find the exponent.
  return format_fixed(value, decimals);
}

std::string box_link(std::string_view name, double sx, double sy, double sz, double mass, std::string_view rgba) {
  const std::string n = xml::escape(name);
  const std::string geometry = "<geometry><box size=\"" + f4(sx) + " " + f4(sy) + " " + f4(sz) + "\"/></geometry>";
  return "  <link name=\"" + n + "\">\n" + "    <visual>" + geometry + "<material name=\"" + n +
         "_mat\"><color rgba=\"" + xml::escape(rgba) + "\"/></material></visual>\n" + "    <collision>" + geometry +
         "</collision>\n" + inertial_box(mass, sx, sy, sz) + "  </link>\n";
}

std::string cylinder_link(std::string_view name, double radius, double length, double mass, std::string_view rgba,
                          const Vec3& rpy) {
  const std::string n = xml::escape(name);
  // One formatted rotation goes to visual, collision and inertial, so the three cannot drift
  // apart.
  const std::string r = triple(rpy, 4);
  const std::string origin = "<origin rpy=\"" + r + "\"/>";
  const std::string geometry =
      "<geometry><cylinder radius=\"" + f4(radius) + "\" length=\"" + f4(length) + "\"/></geometry>";
  return "  <link name=\"" + n + "\">\n" + "    <visual>" + origin + geometry + "<material name=\"" + n +
         "_mat\"><color rgba=\"" + xml::escape(rgba) + "\"/></material></visual>\n" + "    <collision>" + origin +
         geometry + "</collision>\n" + inertial_cylinder(mass, radius, length, r) + "  </link>\n";
}

std::string joint_xml(std::string_view name, std::string_view jtype, std::string_view parent, std::string_view child,
                      const JointOptions& o) {
  std::string out = "  <joint name=\"" + xml::escape(name) + "\" type=\"" + xml::escape(jtype) + "\">\n";
  out += "    <parent link=\"" + xml::escape(parent) + "\"/><child link=\"" + xml::escape(child) + "\"/>\n";
  out += "    <origin xyz=\"" + triple(o.xyz, 4) + "\" rpy=\"" + triple(o.rpy, 4) + "\"/>\n";
  // Without this element URDF falls back to the x axis.
  if (o.axis) out += "    <axis xyz=\"" + triple(*o.axis, 1) + "\"/>\n";
  // The raw type word is compared, not its escaped form. URDF requires a limit for these two
  // types.
  if (jtype == "revolute" || jtype == "prismatic") {
    // value_or replaces absent bounds, not zero ones, so an upper bound of 0.0 stays 0.0000.
    out += "    <limit lower=\"" + f4(o.lower.value_or(-1.0)) + "\" upper=\"" + f4(o.upper.value_or(1.0)) +
           "\" effort=\"" + f1(o.effort) + "\" velocity=\"" + f1(o.velocity) + "\"/>\n";
  } else if (jtype == "continuous") {
    // A continuous joint has no end stops, so any lower or upper in the options is ignored.
    out += "    <limit effort=\"" + f1(o.effort) + "\" velocity=\"" + f1(o.velocity) + "\"/>\n";
  }
  out += "  </joint>\n";
  return out;
}

}  // namespace vantorel::ros2::compose
