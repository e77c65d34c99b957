/*
 * Reads a URDF document into the chain of joints that leads from its root link to one tip link.
 * Each joint element is parsed and filed under its child link, then the links are checked to form
 * a single tree, and the chain is collected by climbing from the tip to the root. The checks come
 * first because the climb relies on them: one inbound joint per link, one root and no cycle.
 * Malformed documents end in std::runtime_error.
 */
#include "vantorel/kinematics/urdf_chain.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>
#include <stdexcept>

#include <pugixml.hpp>

#include "vantorel/util/files.h"

namespace vantorel::kinematics {

namespace {

// Three numbers separated by whitespace, locale-free.
Eigen::Vector3d parse_vec3(const char* text, const Eigen::Vector3d& fallback, const std::string& where) {
  // pugixml returns an empty string for an absent attribute, so absent and empty both take the
  // fallback.
  if (text == nullptr || *text == '\0') return fallback;
  Eigen::Vector3d out;
  const std::string s(text);
  const char* p = s.data();
  const char* end = s.data() + s.size();
  for (int i = 0; i < 3; ++i) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const auto [next, ec] = std::from_chars(p, end, out[i]);
    if (ec != std::errc()) throw std::runtime_error("URDF " + where + " is not three numbers: '" + s + "'");
    p = next;
  }
  return out;
}

// An absent attribute gives nullopt, but one that is present must be a number from end to end:
// "1.5rad" throws, and so does an empty value.
std::optional<double> parse_optional(const pugi::xml_node& node, const char* attribute) {
  const pugi::xml_attribute a = node.attribute(attribute);
  if (!a) return std::nullopt;
  const std::string s = a.value();
  double value = 0.0;
  const auto [next, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || next != s.data() + s.size()) {
    throw std::runtime_error(std::string("URDF limit ") + attribute + " is not a number: '" + s + "'");
  }
  return value;
}

ChainJointType joint_type(const std::string& type, const std::string& joint) {
  if (type == "revolute") return ChainJointType::REVOLUTE;
  if (type == "continuous") return ChainJointType::CONTINUOUS;
  if (type == "prismatic") return ChainJointType::PRISMATIC;
  // Floating and planar joints are held rigid, so their freedoms do not appear in the chain.
  if (type == "fixed" || type == "floating" || type == "planar") return ChainJointType::FIXED;
  throw std::runtime_error("URDF joint '" + joint + "' has an unknown type '" + type + "'");
}

struct ParsedJoint {
  ChainJoint joint;
  std::string parent;
};

ParsedJoint parse_joint(const pugi::xml_node& node) {
  ParsedJoint out;
  ChainJoint& j = out.joint;
  j.name = node.attribute("name").value();
  j.type = joint_type(node.attribute("type").value(), j.name);
  out.parent = node.child("parent").attribute("link").value();
  j.child = node.child("child").attribute("link").value();
  if (out.parent.empty() || j.child.empty()) {
    throw std::runtime_error("URDF joint '" + j.name + "' lacks a parent or child link");
  }
  if (const auto origin = node.child("origin")) {
    j.origin_xyz = parse_vec3(origin.attribute("xyz").value(), Eigen::Vector3d::Zero(), "origin of '" + j.name + "'");
    j.origin_rpy = parse_vec3(origin.attribute("rpy").value(), Eigen::Vector3d::Zero(), "origin of '" + j.name + "'");
  }
  if (const auto axis = node.child("axis")) {
    j.axis = parse_vec3(axis.attribute("xyz").value(), Eigen::Vector3d::UnitX(), "axis of '" + j.name + "'");
  }
  // Limits on other joint types are not even parsed, so a malformed limit on a continuous joint
  // raises no error.
  if (const auto limit = node.child("limit");
      limit && (j.type == ChainJointType::REVOLUTE || j.type == ChainJointType::PRISMATIC)) {
    j.lower = parse_optional(limit, "lower");
    j.upper = parse_optional(limit, "upper");
  }
  return out;
}

}  // namespace

// Without a tip_link the deepest leaf becomes the tip. An unknown tip_link throws
// std::invalid_argument, which sets a bad argument apart from a bad document.
UrdfChain read_urdf_chain(const std::string& urdf_xml, const std::optional<std::string>& tip_link) {
  pugi::xml_document doc;
  if (!doc.load_string(urdf_xml.c_str())) throw std::runtime_error("the URDF document is not well-formed XML");
  const pugi::xml_node robot = doc.child("robot");
  if (!robot) throw std::runtime_error("the URDF document has no <robot> element");

  std::vector<std::string> links;  // document order
  std::set<std::string> known;
  for (const auto& link : robot.children("link")) {
    // A repeated name is kept once, so that links.size() can be compared with the number of links
    // reached below.
    if (known.insert(link.attribute("name").value()).second) links.emplace_back(link.attribute("name").value());
  }
  std::map<std::string, ParsedJoint> inbound;  // child link -> its joint
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& node : robot.children("joint")) {
    ParsedJoint parsed = parse_joint(node);
    // Copied because parsed is moved into the map below, while the error message still needs the
    // name.
    const std::string child = parsed.joint.child;
    if (!known.contains(child) || !known.contains(parsed.parent)) {
      throw std::runtime_error("URDF joint '" + parsed.joint.name + "' names a link that is not defined");
    }
    children[parsed.parent].push_back(child);
    // One inbound joint per link gives each link a single parent, which makes the climb from tip
    // to root unambiguous.
    if (!inbound.emplace(child, std::move(parsed)).second) {
      throw std::runtime_error("URDF link '" + child + "' is the child of more than one joint");
    }
  }
  std::vector<std::string> roots;
  for (const auto& name : links) {
    if (!inbound.contains(name)) roots.push_back(name);
  }
  // Zero roots means every link is some joint's child, or that there are no links; two or more
  // means separate trees.
  if (roots.size() != 1) {
    throw std::runtime_error("the URDF links form " + std::to_string(roots.size()) + " trees, not one");
  }

  // Depth of every link from the root (a link off the tree keeps none).
  std::map<std::string, int> depth = {{roots[0], 0}};
  std::vector<std::string> stack = {roots[0]};
  while (!stack.empty()) {
    const std::string at = stack.back();
    stack.pop_back();
    for (const auto& child : children[at]) {
      if (depth.emplace(child, depth[at] + 1).second) stack.push_back(child);
    }
  }
  // A cycle apart from the root passes the root count. With links a, b, c and joints b to c and c
  // to b, only a is a root, and the walk reaches one link of three.
  if (depth.size() != links.size()) throw std::runtime_error("the URDF joints form a cycle");

  std::string tip;
  if (tip_link) {
    if (!known.contains(*tip_link)) throw std::invalid_argument("the URDF has no link named '" + *tip_link + "'");
    tip = *tip_link;
  } else {
    // Starting at -1 lets a lone root at depth 0 become the tip. The strict comparison keeps the
    // first of equally deep leaves in document order.
    int deepest = -1;
    for (const auto& name : links) {
      if (children[name].empty() && depth[name] > deepest) {
        deepest = depth[name];
        tip = name;
      }
    }
  }

  UrdfChain chain{roots[0], tip, {}};
  // Climbs through the inbound joints, so they arrive tip first and are reversed afterwards. A tip
  // equal to the root gives an empty chain.
  for (std::string at = tip; at != roots[0]; at = inbound.at(at).parent) chain.joints.push_back(inbound.at(at).joint);
  std::reverse(chain.joints.begin(), chain.joints.end());
  return chain;
}

UrdfChain read_urdf_chain_file(const std::filesystem::path& path, const std::optional<std::string>& tip_link) {
  std::string text;
  try {
    text = util::read_text_file(path);
  } catch (const std::filesystem::filesystem_error&) {
    // Rethrown as the same type as the parse errors, naming the file without its directory.
    throw std::runtime_error("cannot read the URDF file " + path.filename().string());
  }
  return read_urdf_chain(text, tip_link);
}

}  // namespace vantorel::kinematics
