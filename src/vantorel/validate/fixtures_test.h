/*
 * Builds URDF text by plain concatenation: shape and inertial snippets form a link's body, links
 * and joints are strung together, and the robot wrapper closes the document. Nothing is escaped or
 * checked, so a quote in a name breaks the XML.
 */
#pragma once
// URDF pieces for the physics screen's tests.

#include <string>

namespace vantorel::validate::fixtures {

inline std::string inertial(double mass = 1.0) {
  // The inertia stays the same whatever the mass; std::to_string keeps six decimals, so 0.5 is
  // written 0.500000 and 0.0000001 becomes zero.
  return "<inertial><mass value=\"" + std::to_string(mass) +
         "\"/><inertia ixx=\"0.001\" iyy=\"0.001\" izz=\"0.001\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>";
}

inline std::string box(const std::string& size, const std::string& xyz = "0 0 0") {
  return "<collision><origin xyz=\"" + xyz + "\"/><geometry><box size=\"" + size + "\"/></geometry></collision>";
}

inline std::string sphere(double radius, const std::string& xyz) {
  return "<collision><origin xyz=\"" + xyz + "\"/><geometry><sphere radius=\"" + std::to_string(radius) +
         "\"/></geometry></collision>";
}

inline std::string mesh(const std::string& file, const std::string& xyz = "0 0 0") {
  return "<collision><origin xyz=\"" + xyz + "\"/><geometry><mesh filename=\"" + file +
         "\"/></geometry></collision>";
}

// A given body replaces the default whole: passing only a box leaves the link without an inertial.
inline std::string link(const std::string& name, const std::string& body = inertial()) {
  return "<link name=\"" + name + "\">" + body + "</link>";
}

// A joint; movable ones get `extra` (axis, limit) or a z axis and +-1 rad.
inline std::string joint(const std::string& name, const std::string& type, const std::string& parent,
                         const std::string& child, const std::string& xyz = "0 0 0",
                         const std::string& extra = "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" "
                                                    "effort=\"1\" velocity=\"1\"/>") {
  // `extra` replaces axis and limit together, so passing just an axis writes no limit.
  return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent + "\"/><child link=\"" +
         child + "\"/><origin xyz=\"" + xyz + "\"/>" + (type == "fixed" ? std::string() : extra) + "</joint>";
}

inline std::string robot(const std::string& body) { return "<robot name=\"r\">" + body + "</robot>"; }

}  // namespace vantorel::validate::fixtures
