#include "vantorel/corpus/formats.h"

#include <cmath>
#include <map>

#include "vantorel/corpus/text_file.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/corpus/values.h"
#include "vantorel/util/pytext.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::corpus {
namespace {

// The document element, or nullopt when the file cannot be read or parsed.
std::optional<xml::Element> read_document(const std::filesystem::path& path) {
  try {
    return xml::parse(read_text_dropping_invalid(path));
  } catch (const ReadError&) {
    return std::nullopt;
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
}

// The first direct child whose local name is `name`.
const xml::Element* find_local(const xml::Element& node, std::string_view name) {
  for (const xml::Element& child : node.children) {
    if (strip_ns(child.tag) == name) return &child;
  }
  return nullptr;
}

// The first element of the document (root included) whose local name is `name`.
const xml::Element* first_local(const xml::Element& root, std::string_view name) {
  const xml::Element* found = nullptr;
  xml::walk(root, [&](const xml::Element& element) {
    if (strip_ns(element.tag) == name) found = &element;
    return found == nullptr;
  });
  return found;
}

bool non_empty(const std::string* text) { return text != nullptr && !text->empty(); }

std::string stripped_text(const xml::Element* element) {
  return element == nullptr ? std::string() : std::string(util::py_strip(element->text));
}

JointRow row_with_axis(std::string type, std::string parent, std::string child, std::string joint,
                       const std::optional<Triple>& axis, std::optional<JointLimit> limit) {
  auto [axis_list, canonical, deviation] = axis_fields(axis);
  return JointRow{std::move(type),      std::move(parent), std::move(child), std::move(joint),
                  std::move(axis_list), std::move(canonical), deviation,      std::move(limit),
                  std::nullopt,         std::nullopt};
}

JointRow sdf_row(const xml::Element& node) {
  const std::string* type_attr = node.get("type");
  const std::string type = util::ascii_lower(non_empty(type_attr) ? *type_attr : "fixed");
  const std::string* name_attr = node.get("name");
  std::string name = non_empty(name_attr) ? *name_attr : "joint";
  std::optional<Triple> axis;
  std::optional<JointLimit> limit;
  if (const xml::Element* axis_element = find_local(node, "axis")) {
    const xml::Element* xyz = find_local(*axis_element, "xyz");
    if (xyz != nullptr && !xyz->text.empty()) {
      const std::vector<double> v = floats(&xyz->text, 3);
      axis = Triple{v[0], v[1], v[2]};
    }
    if (const xml::Element* limit_element = find_local(*axis_element, "limit")) {
      auto value = [&](std::string_view key) -> std::optional<double> {
        const xml::Element* element = find_local(*limit_element, key);
        if (element == nullptr) return std::nullopt;
        const std::string text = stripped_text(element);
        return fopt(&text);
      };
      JointLimit read{value("lower"), value("upper"), value("effort"), value("velocity")};
      if (read.lower || read.upper) limit = read;
    }
  }
  std::string mapped = type;
  if (type == "revolute2" || type == "universal") {
    mapped = "revolute";
  } else if (type == "ball") {
    mapped = "spherical";
  } else if (type == "revolute" && !limit) {
    mapped = "continuous";
  }
  return row_with_axis(std::move(mapped), stripped_text(find_local(node, "parent")),
                       stripped_text(find_local(node, "child")), std::move(name), axis, std::move(limit));
}

constexpr double kDegreesToRadians = 0.017453292519943295;

std::string mjcf_type(const xml::Element& node) {
  const std::string* type_attr = node.get("type");
  const std::string type = util::ascii_lower(non_empty(type_attr) ? *type_attr : "hinge");
  if (type == "slide") return "prismatic";
  if (type == "ball") return "spherical";
  if (type == "free") return "floating";
  return "revolute";
}

JointRow mjcf_joint(const xml::Element& node, const std::string& parent, const std::string& child,
                    bool angle_radian, const std::map<std::string, double>& efforts) {
  std::string type = mjcf_type(node);
  const std::string* name_attr = node.get("name");
  std::string name = non_empty(name_attr) ? *name_attr : child + "_joint";
  const std::string* axis_attr = node.get("axis");
  Triple axis{0.0, 0.0, 1.0};
  if (non_empty(axis_attr)) {
    const std::vector<double> v = floats(axis_attr, 3);
    axis = Triple{v[0], v[1], v[2]};
  }
  std::optional<JointLimit> limit;
  const std::string* range = node.get("range");
  if (non_empty(range) && (type == "revolute" || type == "prismatic")) {
    std::vector<double> bounds = floats(range, 2);
    if (type == "revolute" && !angle_radian) {
      bounds[0] *= kDegreesToRadians;
      bounds[1] *= kDegreesToRadians;
    }
    const auto effort = efforts.find(name);
    limit = JointLimit{bounds[0], bounds[1],
                       effort != efforts.end() ? std::optional<double>(effort->second) : std::nullopt, std::nullopt};
  } else if (type == "revolute") {
    type = "continuous";
  }
  return row_with_axis(std::move(type), parent, child, std::move(name), axis, std::move(limit));
}

std::map<std::string, double> mjcf_efforts(const xml::Element& root) {
  std::map<std::string, double> efforts;
  xml::walk(root, [&](const xml::Element& element) {
    if (strip_ns(element.tag) != "actuator") return true;
    for (const xml::Element& child : element.children) {
      const std::string* joint = child.get("joint");
      if (!non_empty(joint)) continue;
      const std::string* range = child.get("forcerange");
      if (!non_empty(range)) range = child.get("ctrlrange");
      if (non_empty(range)) {
        const std::vector<double> v = floats(range, 2);
        efforts[*joint] = std::max(std::fabs(v[0]), std::fabs(v[1]));
      } else if (const std::string* gear = child.get("gear"); non_empty(gear)) {
        const std::vector<std::string_view> pieces = util::py_split(*gear);
        double candidate = 0.0;
        if (!pieces.empty()) {
          const std::string first(pieces.front());
          candidate = std::fabs(fopt(&first).value_or(0.0));
        }
        efforts.emplace(*joint, candidate);
      }
    }
    return true;
  });
  return efforts;
}

std::string body_name(const xml::Element& body) {
  const std::string* name = body.get("name");
  return non_empty(name) ? *name : "body";
}

}  // namespace

Json to_json(const JointRow& row) {
  return Json{{"type", row.type},
              {"parent", row.parent},
              {"child", row.child},
              {"joint", row.joint},
              {"axis", detail::optional_json(row.axis)},
              {"axis_canonical", detail::optional_json(row.axis_canonical)},
              {"axis_deviation_deg", detail::optional_json(row.axis_deviation_deg)},
              {"limit", detail::optional_json(row.limit)},
              {"mimic", detail::optional_json(row.mimic)},
              {"dynamics", detail::optional_json(row.dynamics)}};
}

std::tuple<std::optional<Triple>, std::optional<std::string>, std::optional<double>> axis_fields(
    const std::optional<Triple>& axis) {
  if (!axis) return {std::nullopt, std::nullopt, std::nullopt};
  auto [name, deviation] = canon_axis(*axis);
  return {axis, std::move(name), deviation};
}

std::string_view strip_ns(std::string_view tag) {
  const std::size_t brace = tag.find('}');
  return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

std::vector<JointRow> parse_sdf_joints(const std::filesystem::path& path) {
  std::vector<JointRow> rows;
  const std::optional<xml::Element> root = read_document(path);
  if (!root) return rows;
  xml::walk(*root, [&](const xml::Element& element) {
    if (strip_ns(element.tag) == "joint") rows.push_back(sdf_row(element));
    return true;
  });
  return rows;
}

std::vector<JointRow> parse_mjcf_joints(const std::filesystem::path& path) {
  std::vector<JointRow> rows;
  const std::optional<xml::Element> root = read_document(path);
  if (!root) return rows;
  bool angle_radian = false;
  if (const xml::Element* compiler = first_local(*root, "compiler")) {
    const std::string* angle = compiler->get("angle");
    angle_radian = util::ascii_lower(angle != nullptr ? *angle : "degree") == "radian";
  }
  const std::map<std::string, double> efforts = mjcf_efforts(*root);
  const xml::Element* world = first_local(*root, "worldbody");
  if (world == nullptr) return rows;
  // Depth first without recursion: a deeply nested body tree must not
  // overflow the stack.
  struct Frame {
    const xml::Element* body;
    std::string name;
    std::string parent;
    std::size_t next = 0;
  };
  for (const xml::Element& top : world->children) {
    if (strip_ns(top.tag) != "body") continue;
    std::vector<Frame> stack;
    stack.push_back(Frame{&top, body_name(top), "world"});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.body->children.size()) {
        stack.pop_back();
        continue;
      }
      const xml::Element& child = frame.body->children[frame.next++];
      const std::string_view tag = strip_ns(child.tag);
      if (tag == "joint") {
        rows.push_back(mjcf_joint(child, frame.parent, frame.name, angle_radian, efforts));
      } else if (tag == "body") {
        std::string parent = frame.name;  // `frame` dangles once the stack grows
        stack.push_back(Frame{&child, body_name(child), std::move(parent)});
      }
    }
  }
  return rows;
}

std::vector<JointRow> extract_joints(const std::filesystem::path& path, const std::optional<std::string>& fmt) {
  const std::string name = util::ascii_lower(fmt.value_or(""));
  if (name == "urdf" || name == "xacro") {
    const ParsedRobot robot = parse_urdf_file(path);
    std::vector<JointRow> rows;
    if (!robot.ok()) return rows;
    rows.reserve(robot.joints.size());
    for (const Joint& joint : robot.joints) {
      rows.push_back(JointRow{joint.type, joint.parent, joint.child, joint.name, joint.axis, joint.axis_canonical,
                              joint.axis_deviation_deg, joint.limit, joint.mimic, joint.dynamics});
    }
    return rows;
  }
  if (name == "mjcf") return parse_mjcf_joints(path);
  if (name == "sdf" || name == "world") return parse_sdf_joints(path);
  return {};
}

}  // namespace vantorel::corpus
