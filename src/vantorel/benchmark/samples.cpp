#include "vantorel/benchmark/samples.h"

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <system_error>

#include "vantorel/benchmark/primitives.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/declared_unit.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

bool is_articulated(std::string_view type) {
  return type == "revolute" || type == "continuous" || type == "prismatic";
}

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::optional<SceneMode> parse_scene_mode(std::string_view text) {
  if (text == "links") return SceneMode::kLinks;
  if (text == "bodies") return SceneMode::kBodies;
  return std::nullopt;
}

std::string_view scene_mode_name(SceneMode mode) { return mode == SceneMode::kBodies ? "bodies" : "links"; }

std::string unique_part_name(const std::string& name, std::set<std::string>& taken) {
  if (taken.insert(name).second) return name;
  for (int k = 2;; ++k) {
    std::string candidate = name + "_" + std::to_string(k);
    if (taken.insert(candidate).second) return candidate;
  }
}

const std::string& RobotSample::link_of(const std::string& part) const {
  const auto it = link_of_part.find(part);
  return it == link_of_part.end() ? part : it->second;
}

bool is_permissive(std::string_view spdx) {
  return std::find(PERMISSIVE_SPDX.begin(), PERMISSIVE_SPDX.end(), spdx) != PERMISSIVE_SPDX.end();
}

MeshResolver contained_mesh_resolver(const fs::path& urdf_path, const fs::path& root) {
  std::error_code ec;
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) real_root = root;
  return [urdf_path, real_root](const std::string& reference) -> std::optional<fs::path> {
    std::string_view rel = reference;
    constexpr std::string_view kScheme = "package://";
    if (rel.starts_with(kScheme)) {
      const std::size_t slash = rel.find('/', kScheme.size());
      if (slash != std::string_view::npos) rel = rel.substr(slash + 1);
    }
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\' || reference.front() == '/') return std::nullopt;
    std::size_t pos = 0;
    while (pos <= rel.size()) {
      const std::size_t next = std::min(rel.find_first_of("/\\", pos), rel.size());
      if (rel.substr(pos, next - pos) == "..") return std::nullopt;
      pos = next + 1;
    }
    const std::optional<fs::path> found = corpus::resolve_mesh(urdf_path, reference);
    if (!found) return std::nullopt;
    std::error_code real_ec;
    const fs::path real = fs::canonical(*found, real_ec);
    if (real_ec || !inside(real, real_root) || !fs::is_regular_file(real, real_ec)) return std::nullopt;
    return found;
  };
}

Description read_description(const fs::path& urdf_path, MeshResolver resolve) {
  Description description;
  static_cast<corpus::UrdfModel&>(description) = corpus::read_urdf_model(urdf_path);
  description.resolve = std::move(resolve);
  return description;
}

namespace {

// The unit the mesh file declares (a Collada <unit meter>: 1 when it
// declares none), then the visual's <mesh scale>, applied in the mesh's
// frame, as the description's viewers place it.
void apply_mesh_scale(const corpus::Visual& visual, double unit, mesh::TriMesh& m) {
  Eigen::Vector3d factors = Eigen::Vector3d::Constant(unit);
  if (visual.mesh_scale) {
    const std::vector<double>& s = *visual.mesh_scale;
    factors = factors.cwiseProduct(s.size() == 1 ? Eigen::Vector3d::Constant(s[0]) : Eigen::Vector3d(s[0], s[1], s[2]));
  }
  if (factors == Eigen::Vector3d::Ones()) return;
  Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
  scale.topLeftCorner<3, 3>() = factors.asDiagonal();
  mesh::apply_transform(m, scale);
}

double declared_metres(const fs::path& path) {
  return mesh::declared_unit(path).value_or(mesh::DeclaredUnit{}).metres;
}

std::optional<mesh::TriMesh> primitive_mesh(const corpus::Geometry& g) {
  if (g.kind == "box") return box_mesh(mesh::Vec3((*g.size)[0], (*g.size)[1], (*g.size)[2]));
  if (g.kind == "sphere") return icosphere_mesh((*g.size)[0]);
  if (g.kind == "cylinder") return cylinder_mesh((*g.size)[0], (*g.size)[1]);
  return std::nullopt;
}

// The visual's mesh file, resolved; absent for a primitive, no file or one
// the resolver refuses.
std::optional<fs::path> mesh_file(const Description& description, const corpus::Geometry& g) {
  if (g.kind != "mesh" || !g.mesh_file || !description.resolve) return std::nullopt;
  return description.resolve(*g.mesh_file);
}

}  // namespace

std::optional<mesh::TriMesh> geometry_to_mesh(const Description& description, const corpus::Visual& visual) {
  if (!visual.geometry) return std::nullopt;
  if (std::optional<mesh::TriMesh> primitive = primitive_mesh(*visual.geometry)) return primitive;
  mesh::TriMesh loaded;
  double unit = 1.0;
  try {
    const std::optional<fs::path> path = mesh_file(description, *visual.geometry);
    if (!path) return std::nullopt;
    loaded = mesh::load_mesh(*path);
    unit = declared_metres(*path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  mesh::process(loaded);
  if (loaded.num_vertices() == 0) return std::nullopt;
  apply_mesh_scale(visual, unit, loaded);
  return loaded;
}

std::vector<VisualBody> visual_bodies(const Description& description, const corpus::Visual& visual) {
  std::vector<VisualBody> bodies;
  if (!visual.geometry) return bodies;
  const corpus::Geometry& g = *visual.geometry;
  if (std::optional<mesh::TriMesh> primitive = primitive_mesh(g)) {
    bodies.push_back({visual.name.empty() ? g.kind : visual.name, std::move(*primitive)});
    return bodies;
  }
  mesh::LoadedScene scene;
  std::optional<fs::path> path;
  double unit = 1.0;
  try {
    path = mesh_file(description, g);
    if (!path) return bodies;
    scene = mesh::load_scene(*path);
    unit = declared_metres(*path);
  } catch (const std::exception&) {
    return bodies;
  }
  for (std::size_t i = 0; i < scene.nodes.size(); ++i) {
    const mesh::SceneNode& node = scene.nodes[i];
    if (!node.geometry || node.geometry->num_faces() == 0) continue;
    mesh::TriMesh body = node.world_transform.isIdentity(0.0) ? mesh::release_geometry(scene, i) : node.world_mesh();
    mesh::process(body);
    if (body.num_faces() == 0) continue;
    apply_mesh_scale(visual, unit, body);
    std::string name = !node.node_name.empty() ? node.node_name : node.geometry_name;
    if (name.empty()) name = path->stem().string();
    bodies.push_back({std::move(name), std::move(body), node.color});
  }
  return bodies;
}

std::optional<mesh::TriMesh> link_local_mesh(const Description& description, const std::string& link_name) {
  const auto link = std::find_if(description.links.begin(), description.links.end(),
                                 [&](const corpus::UrdfLink& entry) { return entry.name == link_name; });
  if (link == description.links.end() || link->visuals.empty()) return std::nullopt;
  std::vector<mesh::TriMesh> pieces;
  for (const corpus::Visual& visual : link->visuals) {
    std::optional<mesh::TriMesh> piece = geometry_to_mesh(description, visual);
    if (!piece) continue;
    mesh::apply_transform(*piece, visual.origin);
    pieces.push_back(std::move(*piece));
  }
  if (pieces.empty()) return std::nullopt;
  return pieces.size() == 1 ? std::move(pieces.front()) : mesh::concatenate(pieces);
}

std::optional<mesh::TriMesh> link_world_mesh(const Description& description, const std::string& link_name,
                                             const std::map<std::string, Eigen::Matrix4d>& transforms) {
  const auto world = transforms.find(link_name);
  if (world == transforms.end()) return std::nullopt;
  std::optional<mesh::TriMesh> merged = link_local_mesh(description, link_name);
  if (merged) mesh::apply_transform(*merged, world->second);
  return merged;
}

namespace {

// The part nearest the root link in joint hops (the first reached among
// equally near ones, joints in description order).
std::string root_part_of(const Description& description, const std::set<std::string>& with_geometry) {
  const corpus::UrdfLink* root = description.root();
  if (root == nullptr) return {};
  std::set<std::string> seen{root->name};
  std::deque<std::string> queue{root->name};
  while (!queue.empty()) {
    const std::string link = std::move(queue.front());
    queue.pop_front();
    if (with_geometry.contains(link)) return link;
    for (const corpus::Joint& joint : description.joints) {
      if (joint.parent == link && seen.insert(joint.child).second) queue.push_back(joint.child);
    }
  }
  return {};
}

}  // namespace

namespace {

// "; 5 mesh file(s) not found: a, b, c and 2 more" for the visual meshes whose
// file the resolver does not find (empty when every one is found), so a
// robot without parts says what it lacks.
std::string missing_meshes_note(const Description& description) {
  std::vector<std::string> missing;
  for (const corpus::UrdfLink& link : description.links) {
    for (const corpus::Visual& visual : link.visuals) {
      if (!visual.geometry || visual.geometry->kind != "mesh" || !visual.geometry->mesh_file) continue;
      if (!mesh_file(description, *visual.geometry)) missing.push_back(*visual.geometry->mesh_file);
    }
  }
  if (missing.empty()) return {};
  return "; " + corpus::missing_meshes_text(missing);
}

models::AssemblyPart part_of(const std::string& name, mesh::TriMesh m) {
  const bool watertight = mesh::is_watertight(m);
  return models::AssemblyPart{.mesh = models::PartMesh{
                                  .name = name, .vertices = std::move(m.vertices), .faces = std::move(m.faces),
                                  .is_watertight = watertight}};
}

// Every body of the link's visuals, placed in the world frame, as parts of
// `sample` mapped to the link; whether any was.
bool add_bodies(const Description& description, const corpus::UrdfLink& link, const Eigen::Matrix4d& world,
                std::set<std::string>& taken, RobotSample& sample) {
  bool any = false;
  for (const corpus::Visual& visual : link.visuals) {
    for (VisualBody& body : visual_bodies(description, visual)) {
      mesh::apply_transform(body.mesh, world * visual.origin);
      std::string part = unique_part_name(body.name, taken);
      sample.link_of_part[part] = link.name;
      sample.parts.push_back(part_of(part, std::move(body.mesh)));
      any = true;
    }
  }
  return any;
}

}  // namespace

RobotSample sample_from_urdf(const Description& description, const std::string& name,
                             const std::string& license_spdx, SceneMode mode) {
  RobotSample sample{.name = name, .license_spdx = license_spdx};
  const std::map<std::string, Eigen::Matrix4d> transforms = description.link_transforms();
  std::set<std::string> with_geometry;
  std::set<std::string> taken;
  for (const corpus::UrdfLink& link : description.links) {
    const std::string& link_name = link.name;
    if (mode == SceneMode::kBodies) {
      const auto world = transforms.find(link_name);
      if (world != transforms.end() && add_bodies(description, link, world->second, taken, sample)) {
        with_geometry.insert(link_name);
      }
      continue;
    }
    std::optional<mesh::TriMesh> merged = link_world_mesh(description, link_name, transforms);
    if (!merged || merged->empty()) continue;
    sample.parts.push_back(part_of(link_name, std::move(*merged)));
    with_geometry.insert(link_name);
  }
  for (const corpus::Joint& joint : description.joints) {
    if (!with_geometry.contains(joint.parent) || !with_geometry.contains(joint.child)) continue;
    const bool articulated = is_articulated(joint.type);
    GroundTruthJoint truth{.parent = joint.parent, .child = joint.child, .joint_type = joint.type,
                           .world_axis = std::nullopt};
    if (const auto placed = transforms.find(joint.child); placed != transforms.end()) {
      const Eigen::Matrix4d& t = placed->second;
      truth.world_origin = models::Vec3(t.topRightCorner<3, 1>());
      // URDF's default axis is x; an <axis> without xyz reads as zero.
      const corpus::Triple axis = joint.axis.value_or(corpus::Triple{1.0, 0.0, 0.0});
      if (articulated) {
        const models::Vec3 a = t.topLeftCorner<3, 3>() * models::Vec3(axis[0], axis[1], axis[2]);
        const double n = a.norm();
        if (n > 1e-9) truth.world_axis = models::Vec3(a / n);
      }
    }
    if (joint.limit && joint.limit->lower && joint.limit->upper) {
      truth.limits = std::pair{*joint.limit->lower, *joint.limit->upper};
    }
    if (articulated) {
      truth.actuated = joint.limit && joint.limit->effort && *joint.limit->effort > 0.0;
    }
    sample.gt_joints.push_back(std::move(truth));
  }
  if (with_geometry.size() < 2) {
    throw std::runtime_error("'" + name + "' yielded < 2 parts with geometry" + missing_meshes_note(description));
  }
  sample.root_part = root_part_of(description, with_geometry);
  return sample;
}

RobotSample load_sample_from_file(const std::string& urdf_path, const std::string& name,
                                  const std::string& license_spdx, MeshResolver resolve) {
  if (!resolve) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(urdf_path, ec);
    resolve = contained_mesh_resolver(urdf_path, absolute.parent_path().parent_path());
  }
  Description description;
  try {
    description = read_description(urdf_path, std::move(resolve));
  } catch (const std::exception& e) {
    throw std::runtime_error("failed to load '" + urdf_path + "': " + e.what());
  }
  return sample_from_urdf(description, name.empty() ? urdf_path : name, license_spdx);
}

}  // namespace vantorel::benchmark
