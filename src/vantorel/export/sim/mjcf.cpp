#include "vantorel/export/sim/mjcf.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/corpus/values.h"
#include "vantorel/export/sim/mjcf_precision.h"
#include "vantorel/export/number_text.h"
#include "vantorel/util/files.h"
#include "vantorel/util/paths.h"
#include "vantorel/validate/model_input.h"
#include "vantorel/validate/physics_worker.h"
#include "vantorel/xml/writer.h"

namespace vantorel::exporters {
namespace {

using xml::Element;
using validate::BodyRow;

// MuJoCo 2.3.3 brought the "implicitfast" integrator.
constexpr int kImplicitFastVersion = 233;

Element* child_named(Element& parent, std::string_view tag) {
  for (Element& child : parent.children) {
    if (child.tag == tag) return &child;
  }
  return nullptr;
}

Element& first_child(Element& parent, std::string tag) {
  parent.children.insert(parent.children.begin(), Element(std::move(tag)));
  return parent.children.front();
}

Element& child_or_appended(Element& parent, std::string_view tag) {
  if (Element* found = child_named(parent, tag)) return *found;
  return xml::add_child(parent, std::string(tag));
}

void keep_or_set(Element& element, const std::string& name, const std::string& fallback) {
  if (element.get(name) == nullptr) element.attributes.emplace_back(name, fallback);
}

std::optional<std::string> name_of(const std::vector<BodyRow>& bodies, std::size_t id) {
  const std::string& name = bodies[id].name;
  if (!name.empty()) return name;
  if (id == 0) return "world";
  return std::nullopt;
}

void exclude_parent_contacts(Element& root, const std::vector<BodyRow>& bodies) {
  const bool world_has_geom = !bodies.empty() && bodies[0].geom_count > 0;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t id = 1; id < bodies.size(); ++id) {
    const int parent = bodies[id].parent;
    if (parent < 0 || static_cast<std::size_t>(parent) >= bodies.size() || static_cast<std::size_t>(parent) == id) {
      continue;
    }
    if (parent == 0 && !world_has_geom) continue;
    const std::optional<std::string> child_name = name_of(bodies, id);
    const std::optional<std::string> parent_name = name_of(bodies, static_cast<std::size_t>(parent));
    if (child_name && parent_name) pairs.emplace_back(*parent_name, *child_name);
  }
  if (pairs.empty()) return;
  Element& contact = child_or_appended(root, "contact");
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  std::set<Pair> existing;
  for (const Element& e : contact.children) {
    if (e.tag != "exclude") continue;
    const std::string* b1 = e.get("body1");
    const std::string* b2 = e.get("body2");
    existing.emplace(b1 ? std::optional(*b1) : std::nullopt, b2 ? std::optional(*b2) : std::nullopt);
  }
  for (const auto& [b1, b2] : pairs) {
    if (existing.contains(Pair{b1, b2}) || existing.contains(Pair{b2, b1})) continue;
    xml::add_child(contact, "exclude", {{"body1", b1}, {"body2", b2}});
  }
}

const BodyRow* body_named(const std::vector<BodyRow>& bodies, const std::string& name) {
  for (const BodyRow& body : bodies) {
    if (body.name == name) return &body;
  }
  // mj_name2id finds the world body by its name too.
  if (name == "world" && !bodies.empty()) return &bodies.front();
  return nullptr;
}

void warn(std::vector<std::string>* warnings, std::string text) {
  if (warnings != nullptr) warnings->push_back("[WARNING] " + std::move(text));
}

// MuJoCo 2.2.2 reads MJCF through tinyxml2 9, which refuses a document
// whose elements nest 100 deep: a chain of more than 96 bodies cannot be
// read back, however the file is written.
constexpr std::size_t kMostMuJoCoDepth = 99;

// How deep the elements of `root` nest, the root itself 1 deep.
std::size_t nesting_depth(const Element& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Element*, std::size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    const auto [element, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    for (const Element& child : element->children) stack.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// MuJoCo's save of the copy. A collision mesh MuJoCo refuses (MuJoCo 2.2.2
// refuses a flat mesh, one without volume and one of more than 200000
// triangles) is left out and the rest compiled again, so one part's
// degenerate collision file does not cost the whole model.
validate::SavedModel save_leaving_out_refused_meshes(validate::MjcfInput& input) {
  for (;;) {
    try {
      return validate::save_model(input.model);
    } catch (const validate::PhysicsError& error) {
      const std::optional<std::string> mesh = validate::refused_mesh_name(error.what());
      if (!mesh || !validate::leave_out_mesh(input, *mesh)) throw;
    }
  }
}

}  // namespace

bool mjcf_available() { return validate::physics_worker_present(); }

std::filesystem::path default_mjcf_path(const std::filesystem::path& urdf) {
  std::filesystem::path out = urdf;
  return out.replace_extension(".mjcf.xml");
}

namespace detail {

void improve_fidelity(Element& root, const std::vector<BodyRow>& bodies, int mujoco_version) {
  exclude_parent_contacts(root, bodies);
  Element* defaults = child_named(root, "default");
  if (defaults == nullptr || child_named(*defaults, "joint") == nullptr) {
    if (defaults == nullptr) defaults = &first_child(root, "default");
    xml::add_child(*defaults, "joint", {{"armature", "0.01"}, {"damping", "0.1"}});
  }
  Element* option = child_named(root, "option");
  if (option == nullptr) option = &first_child(root, "option");
  keep_or_set(*option, "integrator", mujoco_version >= kImplicitFastVersion ? "implicitfast" : "implicit");
  keep_or_set(*option, "timestep", "0.002");
}

int add_loop_equalities(Element& root, const std::vector<BodyRow>& bodies,
                        const std::vector<models::JointPrediction>& loop_joints) {
  const bool had_equality = child_named(root, "equality") != nullptr;
  Element& equality = child_or_appended(root, "equality");
  int added = 0;
  for (const models::JointPrediction& joint : loop_joints) {
    const BodyRow* parent = body_named(bodies, joint.parent);
    const BodyRow* child = body_named(bodies, joint.child);
    if (parent == nullptr || child == nullptr) continue;
    const models::Vec3 anchor = joint.origin_xyz - parent->home_pos;
    xml::add_child(equality, "connect",
                   {{"body1", joint.parent},
                    {"body2", joint.child},
                    {"anchor", general9(anchor.x()) + " " + general9(anchor.y()) + " " + general9(anchor.z())}});
    ++added;
  }
  if (added == 0 && !had_equality) root.children.pop_back();
  return added;
}

void apply_setup(Element& root, const std::vector<BodyRow>& bodies, const RobotSetup& setup) {
  std::set<std::string> names;
  for (const BodyRow& body : bodies) names.insert(body.name);
  if (setup.fixed_base == false) {
    // The root body: the first body hung from the world body.
    std::string root_body;
    for (std::size_t id = 1; id < bodies.size() && root_body.empty(); ++id) {
      if (bodies[id].parent == 0) root_body = bodies[id].name;
    }
    Element* world = child_named(root, "worldbody");
    Element* body = nullptr;
    if (world != nullptr) {
      for (Element& child : world->children) {
        const std::string* name = child.get("name");
        if (child.tag == "body" && name != nullptr && *name == root_body) body = &child;
      }
    }
    if (body != nullptr) {
      models::Vec3 pos = setup.root_origin;
      if (const std::string* given = body->get("pos")) {
        const std::vector<double> v = corpus::floats(given, 3, 0.0);
        pos += models::Vec3(v[0], v[1], v[2]);
      }
      bool set = false;
      for (auto& [key, value] : body->attributes) {
        if (key == "pos") {
          value = vector_text(pos);
          set = true;
        }
      }
      if (!set) body->attributes.insert(body->attributes.begin() + 1, {"pos", vector_text(pos)});
      Element free("freejoint");
      free.attributes = {{"name", "j_" + root_body}};
      body->children.insert(body->children.begin(), std::move(free));
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [a, b] : setup.excluded_contacts) {
    if (names.contains(a) && names.contains(b) && a != b) pairs.emplace_back(a, b);
  }
  if (pairs.empty()) return;
  Element& contact = child_or_appended(root, "contact");
  std::set<std::pair<std::string, std::string>> existing;
  for (const Element& e : contact.children) {
    const std::string* b1 = e.get("body1");
    const std::string* b2 = e.get("body2");
    if (e.tag == "exclude" && b1 && b2) {
      existing.emplace(*b1, *b2);
      existing.emplace(*b2, *b1);
    }
  }
  for (const auto& [a, b] : pairs) {
    if (!existing.emplace(a, b).second) continue;
    existing.emplace(b, a);
    xml::add_child(contact, "exclude", {{"body1", a}, {"body2", b}});
  }
}

int add_motors(Element& root, const std::map<std::string, double>& efforts, const std::set<std::string>& passive) {
  std::vector<std::string> joints;
  if (Element* world = child_named(root, "worldbody")) {
    xml::walk(*world, [&](const Element& e) {
      if (e.tag != "joint") return true;
      const std::string* type = e.get("type");
      const std::string* name = e.get("name");
      if (name != nullptr && (type == nullptr || *type == "hinge" || *type == "slide") && !passive.contains(*name)) {
        joints.push_back(*name);
      }
      return true;
    });
  }
  if (joints.empty()) return 0;
  Element& actuator = child_or_appended(root, "actuator");
  for (const std::string& joint : joints) {
    const auto found = efforts.find(joint);
    const double effort = found != efforts.end() && found->second > 0.0 ? found->second : kDefaultEffort;
    const std::string range = general9(-effort) + " " + general9(effort);
    xml::add_child(actuator, "motor",
                   {{"name", joint + "_motor"},
                    {"joint", joint},
                    {"gear", "1"},
                    {"ctrllimited", "true"},
                    {"ctrlrange", range},
                    {"forcelimited", "true"},
                    {"forcerange", range}});
  }
  return static_cast<int>(joints.size());
}

std::string mjcf_text(Element& root) {
  xml::indent(root, "  ");
  return xml::to_string(root);
}

}  // namespace detail

std::filesystem::path scene_path(const std::filesystem::path& mjcf) {
  std::string name = mjcf.filename().string();
  for (const std::string_view suffix : {".mjcf.xml", ".xml"}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      break;
    }
  }
  return mjcf.parent_path() / (name + ".scene.xml");
}

std::filesystem::path write_mjcf_scene(const std::filesystem::path& mjcf) {
  const std::filesystem::path out = scene_path(mjcf);
  Element scene("mujoco");
  scene.attributes = {{"model", util::path_stem(out) + ""}};
  xml::add_child(scene, "include", {{"file", mjcf.filename().string()}});
  Element& asset = xml::add_child(scene, "asset");
  xml::add_child(asset, "texture",
                 {{"name", "floor_grid"},
                  {"type", "2d"},
                  {"builtin", "checker"},
                  {"rgb1", "0.82 0.82 0.82"},
                  {"rgb2", "0.62 0.62 0.62"},
                  {"width", "512"},
                  {"height", "512"}});
  xml::add_child(asset, "material",
                 {{"name", "floor_grid"}, {"texture", "floor_grid"}, {"texrepeat", "8 8"}, {"texuniform", "true"}});
  Element& world = xml::add_child(scene, "worldbody");
  xml::add_child(world, "light", {{"name", "sun"}, {"pos", "0 0 4"}, {"dir", "0 0 -1"}, {"directional", "true"}});
  xml::add_child(world, "geom", {{"name", "floor"}, {"type", "plane"}, {"size", "0 0 0.05"}, {"material", "floor_grid"}});
  util::write_file_atomic(out, detail::mjcf_text(scene));
  return out;
}

std::filesystem::path export_mjcf(const std::filesystem::path& urdf_path,
                                  const std::optional<std::filesystem::path>& out_path,
                                  const std::vector<models::JointPrediction>& loop_joints,
                                  std::vector<std::string>* warnings, const RobotSetup& setup) {
  const std::filesystem::path out = out_path.value_or(default_mjcf_path(urdf_path));
  if (!mjcf_available()) {
    throw std::runtime_error(
        "MJCF export needs the optional 'mujoco' package (install the Debian package libmujoco-dev and build "
        "vantorel-physics-worker, which must sit beside libvantorel). URDF export is unaffected.");
  }
  const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
  validate::MjcfInput input = validate::mjcf_input(urdf_path, folder);
  const validate::SavedModel saved = save_leaving_out_refused_meshes(input);
  if (!input.left_out.empty()) {
    std::string names;
    for (const std::string& name : input.left_out) names += (names.empty() ? "" : ", ") + name;
    warn(warnings, "MJCF leaves out " + std::to_string(input.left_out.size()) +
                       " collision mesh(es) MuJoCo refuses: " + names);
  }
  std::string text = saved.xml;
  try {
    Element root = xml::parse(text);
    corpus::ParsedRobot parsed;
    std::map<std::string, double> efforts;
    if (const auto urdf = corpus::read_urdf_document(urdf_path, parsed)) {
      detail::restore_urdf_precision(root, urdf->robot());
      for (const xml::Element& element : urdf->robot().children) {
        if (element.tag != "joint") continue;
        const corpus::Joint joint = corpus::parse_joint(element);
        if (joint.limit && joint.limit->effort) efforts[joint.name] = *joint.limit->effort;
      }
    }
    detail::improve_fidelity(root, saved.tables.bodies, saved.tables.version);
    detail::apply_setup(root, saved.tables.bodies, setup);
    detail::add_motors(root, efforts, setup.passive_joints);
    text = detail::mjcf_text(root);
    if (const std::size_t depth = nesting_depth(root); depth > kMostMuJoCoDepth) {
      warn(warnings, "MJCF nests its bodies " + std::to_string(depth) + " elements deep, past the " +
                         std::to_string(kMostMuJoCoDepth) + " MuJoCo reads (a chain of more than " +
                         std::to_string(kMostMuJoCoDepth - 3) + " bodies): "
                         "MuJoCo will not load the file as written");
    }
  } catch (const std::exception& error) {
    warn(warnings, std::string("MJCF fidelity pass failed: ") + error.what());
  }
  if (!loop_joints.empty()) {
    try {
      Element root = xml::parse(text);
      const int added = detail::add_loop_equalities(root, saved.tables.bodies, loop_joints);
      if (added > 0) text = detail::mjcf_text(root);
      if (added < static_cast<int>(loop_joints.size())) {
        warn(warnings, "MJCF loop closure: " + std::to_string(added) + " of " + std::to_string(loop_joints.size()) +
                           " loop joints closed (a loop joint's parent or child is not a body of the model)");
      }
    } catch (const std::exception& error) {
      warn(warnings, std::string("MJCF loop closure failed: ") + error.what());
    }
  }
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
  util::write_file_atomic(out, text);
  return out;
}

}  // namespace vantorel::exporters
