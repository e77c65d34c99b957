#include "vantorel/benchmark/samples.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <system_error>

#include <Eigen/Geometry>

#include "vantorel/benchmark/primitives.h"
#include "vantorel/corpus/discovery.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/corpus/values.h"
#include "vantorel/mesh/cleanup.h"
#include "vantorel/mesh/measures.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/pytext.h"

namespace vantorel::benchmark {
namespace {

namespace fs = std::filesystem;

Eigen::Matrix4d origin_matrix(const corpus::Triple& xyz, const corpus::Triple& rpy) {
  Eigen::Matrix4d out = Eigen::Matrix4d::Identity();
  // URDF's fixed-axis roll, pitch, yaw: R = Rz(yaw) * Ry(pitch) * Rx(roll).
  out.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(rpy[2], Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(rpy[1], Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(rpy[0], Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
  out.topRightCorner<3, 1>() = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
  return out;
}

corpus::Triple triple_of(const xml::Element* element, std::string_view name) {
  const std::vector<double> v = corpus::floats(element != nullptr ? element->get(name) : nullptr, 3);
  return {v[0], v[1], v[2]};
}

bool is_articulated(std::string_view type) {
  return type == "revolute" || type == "continuous" || type == "prismatic";
}

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

Visual read_visual(const xml::Element& node) {
  Visual visual;
  if (const xml::Element* origin = node.find("origin")) {
    visual.origin = origin_matrix(triple_of(origin, "xyz"), triple_of(origin, "rpy"));
  }
  visual.geometry = corpus::parse_geometry(node);
  const xml::Element* geometry = node.find("geometry");
  const xml::Element* mesh_element = geometry != nullptr ? geometry->find("mesh") : nullptr;
  const std::string* scale = mesh_element != nullptr ? mesh_element->get("scale") : nullptr;
  if (scale != nullptr && !util::py_split(*scale).empty()) {
    // One factor scales uniformly, as the mesh library's apply_scale does.
    visual.mesh_scale = util::py_split(*scale).size() == 1 ? corpus::floats(scale, 1, 1.0) : corpus::floats(scale, 3, 1.0);
  }
  return visual;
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

std::map<std::string, Eigen::Matrix4d> Description::link_transforms() const {
  std::map<std::string, std::size_t> joint_of_child;
  for (std::size_t i = 0; i < joints.size(); ++i) joint_of_child.emplace(joints[i].child, i);
  std::map<std::string, Eigen::Matrix4d> out;
  const auto root = std::find_if(links.begin(), links.end(),
                                 [&](const auto& link) { return !joint_of_child.contains(link.first); });
  if (root == links.end()) return out;
  out.emplace(root->first, Eigen::Matrix4d::Identity());
  for (const auto& [name, visuals] : links) {
    // Climb to a placed link, then place the chain on the way back down.
    std::vector<std::size_t> chain;
    std::set<std::string> seen;
    std::string at = name;
    bool placed = out.contains(at);
    while (!placed) {
      const auto joint = joint_of_child.find(at);
      if (joint == joint_of_child.end() || !seen.insert(at).second) break;  // detached or a cycle
      chain.push_back(joint->second);
      at = joints[joint->second].parent;
      placed = out.contains(at);
    }
    if (!placed) continue;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const corpus::Joint& joint = joints[*it];
      out[joint.child] = out.at(joint.parent) * origin_matrix(joint.origin_xyz, joint.origin_rpy);
    }
  }
  return out;
}

Description read_description(const fs::path& urdf_path, MeshResolver resolve) {
  corpus::ParsedRobot robot{.name = "", .path = ""};
  const std::optional<corpus::UrdfDocument> doc = corpus::read_urdf_document(urdf_path, robot);
  if (!doc) throw std::runtime_error(*robot.error);
  Description description;
  description.resolve = std::move(resolve);
  for (const xml::Element& child : doc->robot().children) {
    if (child.tag == "link") {
      std::vector<Visual> visuals;
      for (const xml::Element& visual : child.children) {
        if (visual.tag == "visual") visuals.push_back(read_visual(visual));
      }
      const std::string* name = child.get("name");
      description.links.emplace_back(name != nullptr ? *name : "", std::move(visuals));
    } else if (child.tag == "joint") {
      description.joints.push_back(corpus::parse_joint(child));
    }
  }
  return description;
}

std::optional<mesh::TriMesh> geometry_to_mesh(const Description& description, const Visual& visual) {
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

std::optional<mesh::TriMesh> link_world_mesh(const Description& description, const std::string& link_name,
                                             const std::map<std::string, Eigen::Matrix4d>& transforms) {
  const auto link = std::find_if(description.links.begin(), description.links.end(),
                                 [&](const auto& entry) { return entry.first == link_name; });
  if (link == description.links.end() || link->second.empty()) return std::nullopt;
  const auto world = transforms.find(link_name);
  if (world == transforms.end()) return std::nullopt;
  std::vector<mesh::TriMesh> pieces;
  for (const Visual& visual : link->second) {
    std::optional<mesh::TriMesh> piece = geometry_to_mesh(description, visual);
    if (!piece) continue;
    mesh::apply_transform(*piece, visual.origin);
    pieces.push_back(std::move(*piece));
  }
  if (pieces.empty()) return std::nullopt;
  mesh::TriMesh merged = pieces.size() == 1 ? std::move(pieces.front()) : mesh::concatenate(pieces);
  mesh::apply_transform(merged, world->second);
  return merged;
}

RobotSample sample_from_urdf(const Description& description, const std::string& name,
                             const std::string& license_spdx) {
  RobotSample sample{.name = name, .license_spdx = license_spdx};
  const std::map<std::string, Eigen::Matrix4d> transforms = description.link_transforms();
  std::set<std::string> with_geometry;
  for (const auto& [link_name, visuals] : description.links) {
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
