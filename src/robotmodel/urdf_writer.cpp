/*
 * Builds the URDF document as a pugixml tree in memory, then serialises it into a string.
 * write_urdf creates the declaration, banner and robot element, and hands that element to the
 * material, link and joint writers, which append children in model order. Appending order is
 * therefore output order, and changing a call changes the bytes. Numbers reach the tree as text
 * through the set overloads, and the cleaned helpers first zero the values that can carry rounding
 * residue. The model is written as it stands, with no checks on names, tree shape or ranges.
 */
#include "robotmodel/urdf_writer.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <variant>

#include <pugixml.hpp>

#include "robotmodel/library.h"
#include "robotmodel/text.h"

namespace robotmodel {

namespace {

// Lets pugixml save into a string. The writer may be called several times for one document, so
// each chunk is appended and none replaces the text so far. It holds a reference, so the string
// has to outlive it.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

// The node is a light handle passed by value, so the attribute still lands in the document. It is
// appended without looking for an existing one, so a name set twice on one node would appear
// twice.
void set(pugi::xml_node node, const char* attribute, const std::string& value) {
  node.append_attribute(attribute).set_value(value.c_str());
}

void set(pugi::xml_node node, const char* attribute, double value) { set(node, attribute, format_number(value)); }

// What double arithmetic leaves of a zero (some 1e-16 of a unit after a few
// turns and sums) would read, at the seventeen digits written, as a value
// of its own: damping="7.9e-19", an axis of 1 tilted by 2e-17. A number at
// most this share of the scale it stands at (the largest component of a unit
// axis, an inertia's largest diagonal term, else one of its unit) is written
// as 0.
constexpr double kResidue = 1e-12;

// The bound is inclusive, so a scale of 0 turns a zero into 0 and leaves other values alone. NaN
// fails the comparison and passes through unchanged, and -0.0 comes out as 0.0, which keeps a
// stray minus sign out of the text.
double cleaned(double value, double scale) { return std::abs(value) <= kResidue * scale ? 0.0 : value; }

Eigen::Vector3d cleaned(const Eigen::Vector3d& v, double scale) {
  return {cleaned(v.x(), scale), cleaned(v.y(), scale), cleaned(v.z(), scale)};
}

// For scalars with no neighbours to measure against, so the bound is a flat 1e-12.
void set_clean(pugi::xml_node node, const char* attribute, double value) { set(node, attribute, cleaned(value, 1.0)); }

void write_origin(pugi::xml_node parent, const Pose& pose) {
  // The scale of xyz grows with far offsets but does not drop below 1. In (2000, 1e-10, 0) the
  // bound is 2e-9 and the 1e-10 is written as 0, while in (0.5, 1e-10, 0) the bound is 1e-12 and
  // it is kept.
  pugi::xml_node origin = parent.append_child("origin");
  set(origin, "xyz", format_vec3(cleaned(pose.xyz, std::max(1.0, pose.xyz.cwiseAbs().maxCoeff()))));
  if (pose.rpy) set(origin, "rpy", format_vec3(cleaned(*pose.rpy, 1.0)));
}

void write_geometry(pugi::xml_node parent, const Geometry& geometry) {
  pugi::xml_node node = parent.append_child("geometry");
  std::visit(
      [&](const auto& shape) {
        using Shape = std::decay_t<decltype(shape)>;
        // The branch is picked at compile time for each alternative, so a branch may use members
        // that other shapes lack. The final else takes whatever is not listed: a new alternative
        // in Geometry needs its own branch, or it is treated as a mesh and must have a filename to
        // compile.
        if constexpr (std::is_same_v<Shape, Box>) {
          set(node.append_child("box"), "size", format_vec3(shape.size));
        } else if constexpr (std::is_same_v<Shape, Cylinder>) {
          pugi::xml_node cylinder = node.append_child("cylinder");
          set(cylinder, "radius", shape.radius);
          set(cylinder, "length", shape.length);
        } else if constexpr (std::is_same_v<Shape, Sphere>) {
          set(node.append_child("sphere"), "radius", shape.radius);
        } else {
          set(node.append_child("mesh"), "filename", shape.filename);
        }
      },
      geometry);
}

void write_materials(pugi::xml_node robot_node, const Robot& robot) {
  // Names already defined. insert reports false for a repeat, so a later visual with the same name
  // adds no definition and its colour is dropped. Visuals refer to these definitions by name
  // alone.
  std::unordered_set<std::string> written;
  for (const Link& link : robot.links) {
    for (const Visual& visual : link.visuals) {
      if (!visual.material || !written.insert(visual.material->name).second) continue;
      pugi::xml_node material = robot_node.append_child("material");
      set(material, "name", visual.material->name);
      const Color& c = visual.material->color;
      set(material.append_child("color"), "rgba",
          format_number(c.r()) + " " + format_number(c.g()) + " " + format_number(c.b()) + " " + format_number(c.a()));
    }
  }
}

void write_link(pugi::xml_node robot_node, const Link& link) {
  pugi::xml_node node = robot_node.append_child("link");
  set(node, "name", link.name);
  if (const auto& inertial = link.inertial) {
    pugi::xml_node block = node.append_child("inertial");
    write_origin(block, inertial->origin);
    set(block.append_child("mass"), "value", inertial->mass);
    pugi::xml_node inertia = block.append_child("inertia");
    const InertiaTensor& t = inertial->inertia;
    // Products of inertia are judged against the link's own diagonal because small parts have tiny
    // tensors. With a largest diagonal of 1e-6 the bound is 1e-18, so a real product of 1e-13
    // survives where a fixed 1e-12 would erase it. The diagonal terms are written uncleaned.
    const double diagonal = std::max({std::abs(t.ixx()), std::abs(t.iyy()), std::abs(t.izz())});
    set(inertia, "ixx", t.ixx());
    set(inertia, "ixy", cleaned(t.ixy(), diagonal));
    set(inertia, "ixz", cleaned(t.ixz(), diagonal));
    set(inertia, "iyy", t.iyy());
    set(inertia, "iyz", cleaned(t.iyz(), diagonal));
    set(inertia, "izz", t.izz());
  }
  for (const Visual& visual : link.visuals) {
    pugi::xml_node block = node.append_child("visual");
    if (visual.name) set(block, "name", *visual.name);
    write_origin(block, visual.origin);
    write_geometry(block, visual.geometry);
    if (visual.material) set(block.append_child("material"), "name", visual.material->name);
  }
  for (const Collision& collision : link.collisions) {
    pugi::xml_node block = node.append_child("collision");
    write_origin(block, collision.origin);
    write_geometry(block, collision.geometry);
  }
}

void write_joint(pugi::xml_node robot_node, const Joint& joint) {
  pugi::xml_node node = robot_node.append_child("joint");
  set(node, "name", joint.name);
  set(node, "type", std::string(to_string(joint.type)));
  set(node.append_child("parent"), "link", joint.parent);
  set(node.append_child("child"), "link", joint.child);
  if (joint.origin) write_origin(node, *joint.origin);
  // The axis is cleaned but not normalised: (0, 0, 2) is written as it is. Its largest component
  // sets the scale, so the result does not depend on the vector's length, and an all-zero axis
  // stays zero.
  if (joint.axis) {
    set(node.append_child("axis"), "xyz", format_vec3(cleaned(*joint.axis, joint.axis->cwiseAbs().maxCoeff())));
  }
  // Only the position bounds go through set_clean; effort and velocity keep their exact value, as
  // does the multiplier of a mimic below.
  if (const auto& limits = joint.limits) {
    pugi::xml_node limit = node.append_child("limit");
    if (limits->lower) set_clean(limit, "lower", *limits->lower);
    if (limits->upper) set_clean(limit, "upper", *limits->upper);
    set(limit, "effort", limits->effort);
    set(limit, "velocity", limits->velocity);
  }
  if (const auto& dynamics = joint.dynamics) {
    pugi::xml_node block = node.append_child("dynamics");
    set_clean(block, "damping", dynamics->damping);
    set_clean(block, "friction", dynamics->friction);
  }
  if (const auto& mimic = joint.mimic) {
    pugi::xml_node block = node.append_child("mimic");
    set(block, "joint", mimic->joint);
    set(block, "multiplier", mimic->multiplier);
    set_clean(block, "offset", mimic->offset);
  }
}

}  // namespace

std::string write_urdf(const Robot& robot) {
  pugi::xml_document doc;
  // The declaration is a node of the tree and must come first. Since the document has one, save
  // does not add a default declaration of its own.
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  declaration.append_attribute("encoding").set_value("utf-8");
  const std::string banner = "\n  Generated by: " + std::string(kLibraryName) + "\n";
  doc.append_child(pugi::node_comment).set_value(banner.c_str());
  pugi::xml_node robot_node = doc.append_child("robot");
  set(robot_node, "name", robot.name);
  write_materials(robot_node, robot);
  for (const Link& link : robot.links) write_link(robot_node, link);
  for (const Joint& joint : robot.joints) write_joint(robot_node, joint);

  std::string text;
  StringWriter writer(text);
  // save has passed all its output to the writer by the time it returns, so text is complete here.
  doc.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
  return text;
}

}  // namespace robotmodel
