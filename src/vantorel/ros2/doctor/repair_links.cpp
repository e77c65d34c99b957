// The per-link repairs (collision hull, inertial from the mesh) and the
// mesh-reference rewrite they rely on. A link's mesh is taken as its
// description places it: the <mesh scale> and the <origin> of the visual or
// collision that holds it apply, so the hull and the inertial are in the
// link frame, where the written <collision> (no origin) and <inertial>
// origin put them. The unit the file declares (a Collada file's <unit
// meter>: mesh/declared_unit.h) scales it too, as the ROS viewers and
// simulators read it (the mesh core leaves it raw).

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <exception>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/ceilings.h"
#include "vantorel/inertia/mass_properties.h"
#include "vantorel/joint_dynamics/gravity_holding.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/declared_unit.h"
#include "vantorel/mesh/hull.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/ros2/doctor/audit.h"
#include "vantorel/ros2/doctor/number.h"
#include "vantorel/ros2/doctor/repair.h"
#include "vantorel/ros2/doctor/tree.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/xml/writer.h"

namespace vantorel::ros2::doctor {
namespace {

namespace fs = std::filesystem;

// Up to `n` numbers of a space-separated attribute, or nullopt when it is
// absent, malformed or of another count.
std::optional<std::vector<double>> numbers(const xml::Element* e, std::string_view name) {
  if (e == nullptr) return std::nullopt;
  const std::string* text = e->get(name);
  if (text == nullptr) return std::nullopt;
  std::vector<double> out;
  for (std::string_view piece : util::py_split(*text)) {
    const std::optional<double> v = read_number(piece);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

Eigen::Vector3d triple(const xml::Element* e, std::string_view name) {
  const auto v = numbers(e, name);
  return v && v->size() == 3 ? Eigen::Vector3d((*v)[0], (*v)[1], (*v)[2]) : Eigen::Vector3d::Zero();
}

// An <origin>'s rotation (fixed-axis roll, pitch, yaw); none when absent.
Eigen::Matrix3d rotation_of(const xml::Element* origin) { return joint_dynamics::rpy_to_matrix(triple(origin, "rpy")); }

// The mesh element's scale: three factors, or one for all axes; 1 otherwise.
Eigen::Vector3d scale_of(const xml::Element& mesh_el) {
  const auto v = numbers(&mesh_el, "scale");
  if (v && v->size() == 3) return {(*v)[0], (*v)[1], (*v)[2]};
  if (v && v->size() == 1) return Eigen::Vector3d::Constant((*v)[0]);
  return Eigen::Vector3d::Ones();
}

// A mesh file read into the link frame, with the size of the scaled mesh
// before its origin turns it.
struct PlacedMesh {
  mesh::TriMesh mesh;
  Eigen::Vector3d extents = Eigen::Vector3d::Zero();
};

// `holder` is the <visual> or <collision> whose geometry names the mesh.
PlacedMesh load_placed(const MeshLookup& meshes, const fs::path& file, const xml::Element& holder,
                       const xml::Element& mesh_el) {
  // Welded as a mesh library loads a file by default, so a closed STL soup
  // is closed.
  PlacedMesh placed{meshes.load(file), {}};
  mesh::process(placed.mesh);
  Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
  scale.diagonal().head<3>() = scale_of(mesh_el) * mesh::declared_unit(file).value_or(mesh::DeclaredUnit{}).metres;
  mesh::apply_transform(placed.mesh, scale);
  if (const auto box = mesh::bounds(placed.mesh)) placed.extents = box->extents();
  const xml::Element* origin = holder.find("origin");
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() = rotation_of(origin);
  pose.topRightCorner<3, 1>() = triple(origin, "xyz");
  mesh::apply_transform(placed.mesh, pose);
  return placed;
}

// The mass the link's inertial declares, when it reads as a number.
std::optional<double> written_mass(const xml::Element& link) {
  const std::vector<const xml::Element*> chain = find_path(link, {"inertial", "mass"});
  if (chain.empty()) return std::nullopt;
  return read_number(attribute_or(*chain.back(), "value", "0"));
}

// The declared positive mass of the link's inertial, if any: one past the
// ceiling describes no link and is estimated like a missing one.
std::optional<double> declared_mass(const xml::Element& link) {
  const std::optional<double> mass = written_mass(link);
  return mass && *mass > 0 && *mass <= ceilings::MAX_LINK_MASS_KG ? mass : std::nullopt;
}

// Why the placed mesh cannot be the link's body at the declared mass (or at
// the mass the mesh gives), or nullopt when its size is plausible.
std::optional<std::string> implausible_scale(const PlacedMesh& placed, std::optional<double> mass,
                                             double computed_mass) {
  const double extent = placed.extents.maxCoeff();
  const double volume = placed.extents.prod();
  const bool wrong = mass ? volume > 0 && (*mass / volume < MIN_PLAUSIBLE_BOX_DENSITY ||
                                           *mass / volume > MAX_PLAUSIBLE_BOX_DENSITY)
                          : extent > MAX_UNSCALED_EXTENT;
  if (!wrong) return std::nullopt;
  return "mesh scale looks wrong: " + g4(extent) + " m for " + g4(mass.value_or(computed_mass)) + " kg";
}

// The chain [holder, geometry, mesh] of the link's first mesh under `tag`
// whose filename is not empty.
std::vector<const xml::Element*> mesh_chain(const xml::Element& link, std::string_view tag) {
  std::vector<const xml::Element*> chain = find_path(link, {tag, "geometry", "mesh"});
  if (chain.empty()) return chain;
  const std::string* name = chain.back()->get("filename");
  if (name == nullptr || name->empty()) chain.clear();
  return chain;
}

// The tensor with the products of inertia that are rounding noise (at most
// 1e-12 of the moments' sum) made zero: a quarter turn's cosine of 6e-17
// leaves such products on a symmetric body.
engine::InertiaTensor without_noise(const engine::InertiaTensor& t) {
  const double scale = 1e-12 * (std::abs(t.ixx()) + std::abs(t.iyy()) + std::abs(t.izz()));
  const auto clean = [scale](double v) { return std::abs(v) <= scale ? 0.0 : v; };
  return engine::InertiaTensor({.ixx = t.ixx(), .iyy = t.iyy(), .izz = t.izz(), .ixy = clean(t.ixy()),
                                .ixz = clean(t.ixz()), .iyz = clean(t.iyz())});
}

// Numbers of the written inertial; a negative zero is written as zero.
std::string tensor_text(double v, bool exact) { return exact ? util::float_repr(v + 0.0) : g6(v + 0.0); }

// A box, cylinder or sphere of a link as a solid body: its volume, its
// centre (the holder's origin) and its inertia per kilogram in the link
// frame, from the closed forms (a cylinder's axis along its own z).
struct PrimitiveBody {
  std::string kind;
  double volume = 0.0;
  Eigen::Vector3d centre = Eigen::Vector3d::Zero();
  Eigen::Matrix3d per_kg = Eigen::Matrix3d::Zero();
};

std::optional<PrimitiveBody> primitive_of(const xml::Element& holder) {
  const xml::Element* geometry = holder.find("geometry");
  if (geometry == nullptr) return std::nullopt;
  PrimitiveBody body;
  Eigen::Vector3d moments;
  const auto positive = [](const std::optional<std::vector<double>>& v, std::size_t n) {
    return v && v->size() == n && std::all_of(v->begin(), v->end(), [](double x) { return x > 0; });
  };
  if (const xml::Element* box = geometry->find("box")) {
    const auto size = numbers(box, "size");
    if (!positive(size, 3)) return std::nullopt;
    const double x = (*size)[0], y = (*size)[1], z = (*size)[2];
    body = {"box", x * y * z};
    moments = Eigen::Vector3d(y * y + z * z, x * x + z * z, x * x + y * y) / 12.0;
  } else if (const xml::Element* cylinder = geometry->find("cylinder")) {
    const auto r = numbers(cylinder, "radius");
    const auto l = numbers(cylinder, "length");
    if (!positive(r, 1) || !positive(l, 1)) return std::nullopt;
    const double radius = (*r)[0], length = (*l)[0];
    body = {"cylinder", std::numbers::pi * radius * radius * length};
    const double across = (3.0 * radius * radius + length * length) / 12.0;
    moments = Eigen::Vector3d(across, across, radius * radius / 2.0);
  } else if (const xml::Element* sphere = geometry->find("sphere")) {
    const auto r = numbers(sphere, "radius");
    if (!positive(r, 1)) return std::nullopt;
    const double radius = (*r)[0];
    body = {"sphere", 4.0 / 3.0 * std::numbers::pi * radius * radius * radius};
    moments = Eigen::Vector3d::Constant(0.4 * radius * radius);
  } else {
    return std::nullopt;
  }
  const xml::Element* origin = holder.find("origin");
  const Eigen::Matrix3d turn = rotation_of(origin);
  body.centre = triple(origin, "xyz");
  body.per_kg = turn * moments.asDiagonal() * turn.transpose();
  return body;
}

// The link's first collision primitive, else its first visual one.
std::optional<PrimitiveBody> first_primitive(const xml::Element& link) {
  for (std::string_view tag : {"collision", "visual"}) {
    for (const xml::Element* holder : children(link, tag)) {
      if (auto body = primitive_of(*holder)) return body;
    }
  }
  return std::nullopt;
}

// The inertial of a link whose body is a primitive: a declared positive mass
// kept, else the default density's.
RepairAction primitive_inertial(xml::Element& link, const std::string& name, const PrimitiveBody& body) {
  const double mass = declared_mass(link).value_or(inertia::DEFAULT_DENSITY *
                                                   std::max(body.volume, inertia::kMinMassVolume));
  const Eigen::Matrix3d I = mass * body.per_kg;
  write_inertial(link, mass, body.centre,
                 engine::InertiaTensor({.ixx = I(0, 0), .iyy = I(1, 1), .izz = I(2, 2), .ixy = I(0, 1),
                                        .ixz = I(0, 2), .iyz = I(1, 2)}));
  return RepairAction{name, "recompute_inertia", true,
                      "method=closed_form_" + body.kind + " watertight=True mass=" + g4(mass) + "kg"};
}

}  // namespace

std::vector<RepairAction> rewrite_mesh_paths(xml::Element& root, const MeshLookup& lookup, MeshFolder& folder) {
  // Each <mesh> with the label of the link it belongs to ("<robot>" outside
  // the links).
  std::vector<std::pair<xml::Element*, std::string>> stack{{&root, std::string(ROBOT_TARGET)}};
  std::vector<std::pair<xml::Element*, std::string>> meshes;
  while (!stack.empty()) {
    auto [e, owner] = stack.back();
    stack.pop_back();
    if (e != &root && e->tag == "mesh") meshes.emplace_back(e, owner);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
      stack.emplace_back(&*it, e == &root && it->tag == "link" ? label(*it) : owner);
    }
  }
  std::vector<RepairAction> log;
  for (auto& [m, owner] : meshes) {
    const std::string* name = m->get("filename");
    if (name == nullptr || name->empty()) continue;
    const std::optional<fs::path> file = lookup.find_input(*name);
    // A reference left as written would be read from the fixed file's
    // folder, where it names nothing: say so rather than leave it silent.
    if (!file) {
      log.push_back({owner, "copy_mesh", false, "mesh not found: " + util::clip_quoted(*name)});
      continue;
    }
    if (const std::optional<std::string> reference = folder.copy_in(*file)) {
      set_attribute(*m, "filename", *reference);
    } else {
      log.push_back({owner, "copy_mesh", false, "not a mesh file the simulators read: " + util::clip_quoted(*name)});
    }
  }
  return log;
}

std::optional<std::string> find_mesh_uri(const xml::Element& link) {
  for (std::string_view tag : {"collision", "visual"}) {
    const std::vector<const xml::Element*> chain = mesh_chain(link, tag);
    if (!chain.empty()) return *chain.back()->get("filename");
  }
  return std::nullopt;
}

void write_inertial(xml::Element& link, double mass, const models::Vec3& com, const engine::InertiaTensor& tensor) {
  xml::Element* inertial = nullptr;
  for (xml::Element& c : link.children) {
    if (c.tag == "inertial") {
      inertial = &c;
      break;
    }
  }
  if (inertial == nullptr) {
    inertial = &xml::add_child(link, "inertial");
  } else {
    inertial->children.clear();
    inertial->text.clear();
  }
  // Six significant digits can tip a flat part's tensor (izz = ixx + iyy)
  // over the triangle inequality; such a tensor is written in full.
  // MuJoCo checks the inequality without any slack, so that check too.
  bool exact = false;
  const auto rounded = [](double v) { return read_number(g6(v)).value_or(v); };
  const std::array<double, 6> short_form = {rounded(tensor.ixx()), rounded(tensor.iyy()), rounded(tensor.izz()),
                                            rounded(tensor.ixy()), rounded(tensor.ixz()), rounded(tensor.iyz())};
  try {
    engine::InertiaTensor({.ixx = short_form[0], .iyy = short_form[1], .izz = short_form[2], .ixy = short_form[3],
                           .ixz = short_form[4], .iyz = short_form[5]});
    exact = strict_triangle_refusal(short_form).has_value();
  } catch (const engine::RobotPhysicsError&) {
    exact = true;
  }
  xml::add_child(*inertial, "origin",
                 {{"xyz", tensor_text(com.x(), false) + " " + tensor_text(com.y(), false) + " " + tensor_text(com.z(), false)},
                  {"rpy", "0 0 0"}});
  xml::add_child(*inertial, "mass", {{"value", g6(mass)}});
  xml::add_child(*inertial, "inertia",
                 {{"ixx", tensor_text(tensor.ixx(), exact)},
                  {"ixy", tensor_text(tensor.ixy(), exact)},
                  {"ixz", tensor_text(tensor.ixz(), exact)},
                  {"iyy", tensor_text(tensor.iyy(), exact)},
                  {"iyz", tensor_text(tensor.iyz(), exact)},
                  {"izz", tensor_text(tensor.izz(), exact)}});
}

namespace {

// A mesh the link's body may be measured on, read and placed.
struct BodyMesh {
  PlacedMesh placed;
  bool closed = false;
};

// The link's first visual mesh and its first collision mesh, each as it
// resolves and loads, in that order; a collision this run wrote (a hull,
// which encloses more than the part) is no candidate. A closed visual mesh
// is the one chosen_body takes, so the collision mesh is then not read.
// `failure` gets the first reason a resolved mesh could not be used.
std::vector<BodyMesh> body_meshes(const xml::Element& link, const MeshLookup& meshes, bool& resolved,
                                  std::optional<std::string>& failure) {
  std::vector<BodyMesh> out;
  for (std::string_view tag : {"visual", "collision"}) {
    std::vector<const xml::Element*> chain = mesh_chain(link, tag);
    if (chain.empty()) continue;
    const std::string& reference = *chain.back()->get("filename");
    if (meshes.folder != nullptr && meshes.folder->wrote(reference)) continue;
    const std::optional<fs::path> file = meshes.find(reference);
    if (!file) continue;
    resolved = true;
    try {
      BodyMesh body{load_placed(meshes, *file, *chain[0], *chain.back())};
      // A flat mesh bounds no body: the mass routines would make one up from
      // voxels of a sheet. Its hull cannot be built, which says so.
      static_cast<void>(mesh::convex_hull(body.placed.mesh));
      body.closed = mesh::is_watertight(body.placed.mesh);
      out.push_back(std::move(body));
      if (out.back().closed) break;
    } catch (const std::exception& e) {
      if (!failure) failure = std::string("mesh failed to load: ") + e.what();
    }
  }
  return out;
}

// The body to weigh: a closed mesh, whose volume is the part's (the visual
// one first: a collision mesh is often a hull or a simplification); when
// none is closed, the collision mesh the author gave, else the visual one.
const BodyMesh& chosen_body(const std::vector<BodyMesh>& bodies) {
  for (const BodyMesh& body : bodies) {
    if (body.closed) return body;
  }
  return bodies.back();
}

}  // namespace

std::optional<RepairAction> repair_inertia(xml::Element& link, const MeshLookup& meshes) {
  const std::string name = label(link);
  if (!has_child(link, "visual") && !has_child(link, "collision")) return std::nullopt;
  bool resolved = false;
  std::optional<std::string> failure;
  const std::vector<BodyMesh> bodies = body_meshes(link, meshes, resolved, failure);
  if (!resolved) {
    // Boxes, cylinders and spheres need no file: their closed forms are exact.
    if (const std::optional<PrimitiveBody> body = first_primitive(link)) return primitive_inertial(link, name, *body);
    return RepairAction{name, "recompute_inertia", false,
                        "mesh not resolvable -- physical repair skipped, structural-only"};
  }
  if (bodies.empty()) return RepairAction{name, "recompute_inertia", false, *failure};
  const BodyMesh& body = chosen_body(bodies);
  const std::optional<double> mass = declared_mass(link);
  inertia::MassProperties props;
  try {
    models::PartMesh part{.name = name, .vertices = body.placed.mesh.vertices, .faces = body.placed.mesh.faces};
    part.mass = mass;
    props = inertia::compute_mass_properties(part);
  } catch (const std::exception& e) {
    return RepairAction{name, "recompute_inertia", false, std::string("mesh failed to load: ") + e.what()};
  }
  if (const auto wrong = implausible_scale(body.placed, mass, props.mass)) {
    return RepairAction{name, "recompute_inertia", false, *wrong};
  }
  // A mass that is not a closed mesh's volume at its density says so, and so
  // does one that replaces a number no link has.
  std::string why;
  if (props.method == inertia::kMethodHull) why += " (the convex hull of an open mesh: it can weigh several times the part)";
  if (const std::optional<double> written = written_mass(link); written && !mass && *written > ceilings::MAX_LINK_MASS_KG) {
    why += " (in place of the declared " + g4(*written) + " kg, " + std::string(ABSURD_PHRASE) + " " +
           g4(ceilings::MAX_LINK_MASS_KG) + " kg)";
  }
  write_inertial(link, props.mass, props.com, without_noise(props.inertia));
  return RepairAction{name, "recompute_inertia", true,
                      "method=" + props.method + " watertight=" + (props.watertight ? "True" : "False") +
                          " mass=" + g4(props.mass) + "kg" + why};
}

std::optional<RepairAction> repair_collision(xml::Element& link, const MeshLookup& meshes, MeshFolder& folder) {
  const std::string name = label(link);
  if (has_child(link, "collision")) return std::nullopt;
  const std::vector<const xml::Element*> chain = find_path(link, {"visual", "geometry", "mesh"});
  if (chain.empty()) return std::nullopt;
  const std::string filename = attribute_or(*chain.back(), "filename", "");
  const std::optional<fs::path> file = filename.empty() ? std::nullopt : meshes.find(filename);
  if (!file) return RepairAction{name, "add_collision_hull", false, "mesh not resolvable -- skipped"};
  mesh::TriMesh hull;
  try {
    hull = mesh::convex_hull(load_placed(meshes, *file, *chain[0], *chain.back()).mesh);
  } catch (const std::exception& e) {
    return RepairAction{name, "add_collision_hull", false, std::string("mesh failed to load: ") + e.what()};
  }
  const std::string hull_file = folder.hull_name(name);
  const fs::path path = util::contained_path(folder.dir(), hull_file);
  folder.create();
  mesh::export_stl(hull, path);
  folder.note_written(hull_file);
  xml::Element& collision = xml::add_child(link, "collision");
  xml::Element& geometry = xml::add_child(collision, "geometry");
  xml::add_child(geometry, "mesh", {{"filename", folder.reference(hull_file)}});
  return RepairAction{name, "add_collision_hull", true, "convex hull -> " + path.string()};
}

}  // namespace vantorel::ros2::doctor
