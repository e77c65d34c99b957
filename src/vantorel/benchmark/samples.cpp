#include "vantorel/benchmark/samples.h"

#include <algorithm>
#include <deque>
#include <set>
#include <stdexcept>
#include <system_error>

#include "vantorel/benchmark/primitives.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/mesh/cleanup.h"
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

std::optional<mesh::TriMesh> geometry_to_mesh(const Description& description, const corpus::Visual& visual) {
  if (!visual.geometry) return std::nullopt;
  const corpus::Geometry& g = *visual.geometry;
  if (g.kind == "box") return box_mesh(mesh::Vec3((*g.size)[0], (*g.size)[1], (*g.size)[2]));
  if (g.kind == "sphere") return icosphere_mesh((*g.size)[0]);
  if (g.kind == "cylinder") return cylinder_mesh((*g.size)[0], (*g.size)[1]);
  if (g.kind != "mesh" || !g.mesh_file || !description.resolve) return std::nullopt;
  mesh::TriMesh loaded;
  try {
    const std::optional<fs::path> path = description.resolve(*g.mesh_file);
    if (!path) return std::nullopt;
    loaded = mesh::load_mesh(*path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  mesh::process(loaded);
  if (loaded.num_vertices() == 0) return std::nullopt;
  if (visual.mesh_scale) {
    const std::vector<double>& s = *visual.mesh_scale;
    const Eigen::Vector3d factors = s.size() == 1 ? Eigen::Vector3d::Constant(s[0]) : Eigen::Vector3d(s[0], s[1], s[2]);
    Eigen::Matrix4d scale = Eigen::Matrix4d::Identity();
    scale.topLeftCorner<3, 3>() = factors.asDiagonal();
    mesh::apply_transform(loaded, scale);
  }
  return loaded;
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

RobotSample sample_from_urdf(const Description& description, const std::string& name,
                             const std::string& license_spdx) {
  RobotSample sample{.name = name, .license_spdx = license_spdx};
  const std::map<std::string, Eigen::Matrix4d> transforms = description.link_transforms();
  std::set<std::string> with_geometry;
  for (const corpus::UrdfLink& link : description.links) {
    const std::string& link_name = link.name;
    std::optional<mesh::TriMesh> merged = link_world_mesh(description, link_name, transforms);
    if (!merged || merged->empty()) continue;
    const bool watertight = mesh::is_watertight(*merged);
    sample.parts.push_back(models::AssemblyPart{.mesh = models::PartMesh{.name = link_name,
                                                                         .vertices = std::move(merged->vertices),
                                                                         .faces = std::move(merged->faces),
                                                                         .is_watertight = watertight}});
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
  if (sample.parts.size() < 2) throw std::runtime_error("'" + name + "' yielded < 2 parts with geometry");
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
