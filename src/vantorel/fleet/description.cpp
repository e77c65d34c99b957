/*
 * Turns the XML of a URDF into plain records that can be compared field by field. Text is parsed
 * into an element tree, and from_element hands the root's children to read_link or read_joint and
 * stores the results by name. from_robot_urdf parses the file itself instead of going through
 * from_text, because it needs the root's tag before the tree is converted. Errors from parsing the
 * XML or a number are not caught here, so a caller gets a whole description or an exception.
 */
#include "vantorel/fleet/description.h"

#include <algorithm>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::fleet {
namespace {

// A number read directly from an attribute: float() of the text, so blanks
// alone or a decimal comma are bad numbers.
double number(const std::string& text) { return util::py_float(text); }

// An attribute read as a number where a missing or empty one counts 0.0.
double number_or_zero(const xml::Element* element, std::string_view name) {
  if (element == nullptr) return 0.0;
  const std::string* text = element->get(name);
  return text == nullptr || text->empty() ? 0.0 : number(*text);
}

// Indexes without a check, so `values` must hold at least three numbers; read_floats called with 3
// ensures that.
Vec3 vec3(const std::vector<double>& values) { return {values[0], values[1], values[2]}; }

Vec3 vec3_attribute(const xml::Element* element, std::string_view name) {
  return vec3(read_floats(element == nullptr ? nullptr : element->get(name), 3));
}

// The fallback stands in only for a missing element or attribute. One written as empty is returned
// as it is, so type="" stays empty and does not become "fixed".
std::string attribute_or(const xml::Element* element, std::string_view name, std::string fallback) {
  if (element == nullptr) return fallback;
  const std::string* text = element->get(name);
  return text == nullptr ? fallback : *text;
}

LinkInfo read_link(const xml::Element& link) {
  LinkInfo info{attribute_or(&link, "name", "")};
  if (const xml::Element* inertial = link.find("inertial")) {
    info.mass = number_or_zero(inertial->find("mass"), "value");
    if (const xml::Element* inertia = inertial->find("inertia")) {
      info.inertia_trace =
          number_or_zero(inertia, "ixx") + number_or_zero(inertia, "iyy") + number_or_zero(inertia, "izz");
    }
  }
  xml::walk(link, [&](const xml::Element& e) {
    if (&e != &link && e.tag == "mesh") {
      const std::string* file = e.get("filename");
      if (file != nullptr && !file->empty()) info.meshes.push_back(bare_file_name(*file));
    }
    return true;
  });
  // Equality compares the lists item by item, so without the sort two links with the same meshes
  // in another order would count as different.
  std::sort(info.meshes.begin(), info.meshes.end());
  return info;
}

JointInfo read_joint(const xml::Element& joint) {
  JointInfo info{attribute_or(&joint, "name", "")};
  if (const xml::Element* limit = joint.find("limit")) {
    // A limit with only "upper" leaves the limits unset, and its number is not even parsed. With
    // only "lower", say -1.5, the pair is (-1.5, 0.0). An empty value goes straight to number()
    // and fails, where a mass or inertia would count as zero.
    if (const std::string* lower = limit->get("lower")) {
      const std::string* upper = limit->get("upper");
      info.limits = std::pair{number(*lower), upper == nullptr ? 0.0 : number(*upper)};
    }
  }
  info.type = attribute_or(&joint, "type", "fixed");
  info.parent = attribute_or(joint.find("parent"), "link", "");
  info.child = attribute_or(joint.find("child"), "link", "");
  info.axis = vec3_attribute(joint.find("axis"), "xyz");
  const xml::Element* origin = joint.find("origin");
  info.xyz = vec3_attribute(origin, "xyz");
  info.rpy = vec3_attribute(origin, "rpy");
  return info;
}

}  // namespace

std::vector<double> read_floats(const std::string* text, std::size_t n) {
  std::vector<double> values;
  if (text != nullptr && !text->empty()) {
    std::string spaced = *text;
    // A decimal comma is therefore not caught here: "0,5 0 1" becomes the four items 0, 5, 0 and
    // 1, of which the first three are kept when n is 3.
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    for (const std::string_view item : util::py_split(spaced)) values.push_back(number(std::string(item)));
  }
  values.resize(n, 0.0);
  return values;
}

std::string bare_file_name(std::string_view reference) {
  std::string last;
  std::size_t start = 0;
  // A trailing slash makes `start` equal the size, which gives one last empty piece that leaves
  // `last` alone: "meshes/base.stl/" still yields "base.stl". The step past the end then stops the
  // loop.
  while (start <= reference.size()) {
    const std::size_t slash = std::min(reference.find('/', start), reference.size());
    const std::string_view piece = reference.substr(start, slash - start);
    if (!piece.empty() && piece != ".") last = std::string(piece);
    start = slash + 1;
  }
  return last;
}

Description Description::from_element(const xml::Element& root) {
  Description description;
  description.robot_name = attribute_or(&root, "name", "");
  for (const xml::Element& child : root.children) {
    if (child.tag == "link") description.links.put(read_link(child));
  }
  for (const xml::Element& child : root.children) {
    if (child.tag == "joint") description.joints.put(read_joint(child));
  }
  return description;
}

Description Description::from_text(std::string_view urdf_text) { return from_element(xml::parse(urdf_text)); }

Description Description::from_urdf(const std::filesystem::path& path) {
  return from_text(util::read_text_file(path));
}

Description Description::from_robot_urdf(const std::filesystem::path& path) {
  const xml::Element root = xml::parse(util::read_text_file(path));
  // This has to come before from_element, which ignores the root's tag.
  if (root.tag != "robot") {
    throw std::runtime_error(path.string() + " is not a URDF: its root element is <" + util::clip_text(root.tag, 80) +
                             ">, where a URDF has <robot>");
  }
  return from_element(root);
}

}  // namespace vantorel::fleet
