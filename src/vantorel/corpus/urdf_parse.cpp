/*
 * Turns URDF text into a ParsedRobot in two stages: urdf_document_from_text rejects xacro markup,
 * parses the XML and checks for a robot element, then robot_from_document walks that element's
 * direct children. parse_urdf_file and parse_urdf_text differ in where the text comes from and
 * share both stages. The ParsedRobot travels through the stages, so a failure at any point returns
 * it with name, path and error set and both lists empty. Below the robot element nothing fails:
 * the element readers turn bad numbers and missing parts into defaults or absent values.
 */
#include "vantorel/corpus/urdf_parse.h"

#include "vantorel/corpus/text_file.h"
#include "vantorel/corpus/values.h"
#include "vantorel/util/paths.h"

namespace vantorel::corpus {
namespace {

// Indexes 0 to 2 are read unchecked, so at least three values are required; floats(text, 3)
// returns exactly three whatever the text holds.
Triple triple(const std::vector<double>& values) { return {values[0], values[1], values[2]}; }

// Takes a null element so that a find() result can be passed straight in: a joint without an
// origin and an origin without xyz both end as null here, and floats turns that into zeros.
const std::string* attribute_of(const xml::Element* element, std::string_view name) {
  return element == nullptr ? nullptr : element->get(name);
}

// The fallback replaces a missing attribute, not an empty one: type='' stays "" and does not
// become "unknown".
std::string attribute_or(const xml::Element* element, std::string_view name, std::string fallback) {
  const std::string* value = attribute_of(element, name);
  return value != nullptr ? *value : std::move(fallback);
}

// A primitive's dimension: 0.0 when missing, unreadable or zero.
double dimension(const xml::Element& shape, std::string_view name) {
  // Text such as "inf", "nan" or "-1" is a readable number and passes through, so the result need
  // not be finite or positive.
  return fopt(shape.get(name)).value_or(0.0);
}

}  // namespace

// Each stretch between comments is searched by itself, so a needle cannot match across a comment:
// "$", a comment, then "{" is no match for "${".
bool occurs_outside_comments(std::string_view text, std::initializer_list<std::string_view> needles) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t comment = text.find("<!--", pos);
    const std::string_view outside = text.substr(pos, comment == std::string_view::npos ? text.npos : comment - pos);
    for (const std::string_view needle : needles) {
      if (outside.find(needle) != std::string_view::npos) return true;
    }
    if (comment == std::string_view::npos) return false;
    // Starting after the four opening characters keeps their dashes from counting towards the end
    // marker: in "<!-->" the "-->" at offset 2 is skipped and the comment counts as unclosed.
    const std::size_t end = text.find("-->", comment + 4);
    if (end == std::string_view::npos) return false;
    pos = end + 3;
  }
  // Reached for an empty text, or when a comment ends exactly at the last character.
  return false;
}

bool has_unexpanded_xacro(std::string_view text) { return occurs_outside_comments(text, {"${", "<xacro:"}); }

Joint parse_joint(const xml::Element& node) {
  const xml::Element* origin = node.find("origin");
  const xml::Element* axis_element = node.find("axis");
  Joint joint{
      .name = attribute_or(&node, "name", ""),
      .type = attribute_or(&node, "type", "unknown"),
      .parent = attribute_or(node.find("parent"), "link", ""),
      .child = attribute_or(node.find("child"), "link", ""),
      .origin_xyz = triple(floats(attribute_of(origin, "xyz"), 3)),
      .origin_rpy = triple(floats(attribute_of(origin, "rpy"), 3)),
      .axis = std::nullopt,
      .axis_canonical = std::nullopt,
      .axis_deviation_deg = std::nullopt,
      .limit = std::nullopt,
      .dynamics = std::nullopt,
      .mimic = std::nullopt,
  };
  // The three axis fields are set together or stay absent together. An axis element without xyz
  // still counts as given: it reads as (0, 0, 0), which canon_axis names "zero" with deviation 0.
  if (axis_element != nullptr) {
    joint.axis = triple(floats(axis_element->get("xyz"), 3));
    auto [name, deviation] = canon_axis(*joint.axis);
    joint.axis_canonical = std::move(name);
    joint.axis_deviation_deg = deviation;
  }
  // A limit element without one readable number still gives a JointLimit, with all four members
  // absent, so it stays distinct from a joint that has no limit element.
  if (const xml::Element* limit = node.find("limit")) {
    joint.limit = JointLimit{fopt(limit->get("lower")), fopt(limit->get("upper")), fopt(limit->get("effort")),
                             fopt(limit->get("velocity"))};
  }
  if (const xml::Element* dynamics = node.find("dynamics")) {
    joint.dynamics = JointDynamics{fopt(dynamics->get("damping")), fopt(dynamics->get("friction"))};
  }
  if (const xml::Element* mimic = node.find("mimic")) {
    const std::string* target = mimic->get("joint");
    joint.mimic = JointMimic{target != nullptr ? std::optional<std::string>(*target) : std::nullopt,
                             fopt(mimic->get("multiplier")), fopt(mimic->get("offset"))};
  }
  return joint;
}

std::optional<Geometry> parse_geometry(const xml::Element& node) {
  const xml::Element* geometry = node.find("geometry");
  if (geometry == nullptr) return std::nullopt;
  // Precedence is fixed by the order of these lookups, not by the document: mesh, box, cylinder,
  // sphere, capsule. A box written before a mesh still gives "mesh".
  if (const xml::Element* mesh = geometry->find("mesh")) {
    Geometry out{.kind = "mesh"};
    if (const std::string* file = mesh->get("filename")) out.mesh_file = *file;
    const std::string* scale = mesh->get("scale");
    // Missing components are filled with 1.0, since 0.0 would flatten the mesh: "0.001" gives
    // (0.001, 1, 1). A missing or empty attribute leaves mesh_scale absent.
    if (scale != nullptr && !scale->empty()) out.mesh_scale = triple(floats(scale, 3, 1.0));
    return out;
  }
  if (const xml::Element* box = geometry->find("box")) {
    return Geometry{.kind = "box", .size = floats(box->get("size"), 3)};
  }
  for (const char* kind : {"cylinder", "sphere", "capsule"}) {
    const xml::Element* shape = geometry->find(kind);
    if (shape == nullptr) continue;
    const double radius = dimension(*shape, "radius");
    if (std::string_view(kind) == "sphere") return Geometry{.kind = kind, .size = std::vector<double>{radius}};
    return Geometry{.kind = kind, .size = std::vector<double>{radius, dimension(*shape, "length")}};
  }
  // A geometry element without a recognised shape gives the kind "none", while no geometry element
  // at all gave nullopt above.
  return Geometry{.kind = "none"};
}

std::optional<Inertial> parse_inertial(const xml::Element& link) {
  const xml::Element* inertial = link.find("inertial");
  if (inertial == nullptr) return std::nullopt;
  const xml::Element* origin = inertial->find("origin");
  const xml::Element* mass = inertial->find("mass");
  std::optional<std::array<double, 6>> inertia;
  if (const xml::Element* element = inertial->find("inertia")) {
    // Unreadable or missing terms become 0.0, so ixx="1e-3" alone gives {0.001, 0, 0, 0, 0, 0}.
    // The mass below is treated differently and stays absent.
    std::array<double, 6> terms{};
    const char* names[] = {"ixx", "ixy", "ixz", "iyy", "iyz", "izz"};
    for (std::size_t i = 0; i < terms.size(); ++i) terms[i] = fopt(element->get(names[i])).value_or(0.0);
    inertia = terms;
  }
  return Inertial{
      .mass = mass != nullptr ? fopt(mass->get("value")) : std::nullopt,
      .origin_xyz = triple(floats(attribute_of(origin, "xyz"), 3)),
      .origin_rpy = triple(floats(attribute_of(origin, "rpy"), 3)),
      .inertia = inertia,
  };
}

// The find() result is dereferenced unchecked; urdf_document_from_text returns a document only
// after making sure that one of the two cases holds. The reference points into this object and
// must not outlive it.
const xml::Element& UrdfDocument::robot() const {
  return document.tag == "robot" ? document : *document.find("robot");
}

namespace {

// The steps of read_urdf_document after the read.
std::optional<UrdfDocument> urdf_document_from_text(std::string_view text, ParsedRobot& robot) {
  // Runs before the XML parser, so a text that has both markup and broken XML reports
  // "unexpanded-xacro".
  if (has_unexpanded_xacro(text)) {
    robot.error = "unexpanded-xacro";
    return std::nullopt;
  }
  UrdfDocument out;
  try {
    out.document = xml::parse(text);
  } catch (const xml::ParseError& e) {
    robot.error = std::string("xml parse error: ") + e.what();
    return std::nullopt;
  }
  if (out.document.tag != "robot" && out.document.find("robot") == nullptr) {
    robot.error = "no <robot> root (got <" + out.document.tag + ">)";
    return std::nullopt;
  }
  // Being the last step, this leaves the file stem in place on every failure. An empty name
  // attribute also replaces the stem.
  if (const std::string* name = out.robot().get("name")) robot.name = *name;
  return out;
}

ParsedRobot robot_from_document(const std::optional<UrdfDocument>& doc, ParsedRobot robot) {
  if (!doc) return robot;
  // Links first, then joints: each list keeps its own document order.
  for (const xml::Element& child : doc->robot().children) {
    // Direct children alone are visited, so a link nested in another element, such as gazebo, is
    // not counted.
    if (child.tag != "link") continue;
    // The first visual and the first collision decide: if the first visual has no geometry, the
    // link's visual is absent even when a second one has a box.
    const xml::Element* visual = child.find("visual");
    const xml::Element* collision = child.find("collision");
    robot.links.push_back(Link{
        .name = attribute_or(&child, "name", ""),
        .inertial = parse_inertial(child),
        .visual = visual != nullptr ? parse_geometry(*visual) : std::nullopt,
        .collision = collision != nullptr ? parse_geometry(*collision) : std::nullopt,
    });
  }
  for (const xml::Element& child : doc->robot().children) {
    if (child.tag == "joint") robot.joints.push_back(parse_joint(child));
  }
  return robot;
}

}  // namespace

std::optional<UrdfDocument> read_urdf_document(const std::filesystem::path& path, ParsedRobot& robot) {
  robot.name = util::path_stem(path);
  robot.path = util::pure_path_text(path);
  std::string text;
  try {
    text = read_text_dropping_invalid(path);
  } catch (const ReadError& e) {
    robot.error = std::string("read failed: ") + e.what();
    return std::nullopt;
  }
  return urdf_document_from_text(text, robot);
}

ParsedRobot parse_urdf_file(const std::filesystem::path& path) {
  ParsedRobot robot{.name = "", .path = ""};
  // Must stay a statement of its own: the reader fills robot through a reference, and inside the
  // call below the move could be evaluated before it.
  const std::optional<UrdfDocument> doc = read_urdf_document(path, robot);
  return robot_from_document(doc, std::move(robot));
}

ParsedRobot parse_urdf_text(const std::filesystem::path& path, std::string_view text) {
  ParsedRobot robot{.name = util::path_stem(path), .path = util::pure_path_text(path)};
  const std::optional<UrdfDocument> doc = urdf_document_from_text(text, robot);
  return robot_from_document(doc, std::move(robot));
}

}  // namespace vantorel::corpus
