#include "test_support/robot_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <Eigen/Geometry>

#include "test_support/meshes.h"
#include "test_support/shape_fixtures.h"
#include "vantorel/corpus/urdf_model.h"
#include "vantorel/mesh/scene_io.h"

namespace vantorel::test_support {
namespace {

using Iso = Eigen::Isometry3d;

Iso to_iso(const Eigen::Matrix4d& m) {
  Iso t = Iso::Identity();
  t.matrix() = m;
  return t;
}

std::filesystem::path resolve_mesh(const std::string& filename, const std::filesystem::path& robots_root,
                                   const std::filesystem::path& urdf_dir) {
  std::string name = filename;
  if (name.rfind("package://", 0) == 0) {
    name = name.substr(10);
    // Keep from the "<robot>_description/" folder on.
    std::size_t pos = 0;
    while (pos < name.size()) {
      const auto slash = name.find('/', pos);
      const std::string segment = name.substr(pos, slash - pos);
      if (segment.size() > 12 && segment.ends_with("_description")) return robots_root / name.substr(pos);
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    return robots_root / name;
  }
  if (name.rfind("file://", 0) == 0) name = name.substr(7);
  const std::filesystem::path p(name);
  return p.is_absolute() ? p : urdf_dir / p;
}

mesh::TriMesh sphere_mesh(double radius) {
  // A cylinder-like UV sphere is enough for a placed visual.
  const int rings = 8;
  const int segments = 16;
  mesh::TriMesh m;
  m.vertices.resize(rings * segments + 2, 3);
  for (int r = 0; r < rings; ++r) {
    const double phi = std::numbers::pi * (r + 1) / (rings + 1);
    for (int s = 0; s < segments; ++s) {
      const double theta = 2.0 * std::numbers::pi * s / segments;
      m.vertices.row(r * segments + s) << radius * std::sin(phi) * std::cos(theta),
          radius * std::sin(phi) * std::sin(theta), radius * std::cos(phi);
    }
  }
  const int top = rings * segments;
  const int bottom = top + 1;
  m.vertices.row(top) << 0, 0, radius;
  m.vertices.row(bottom) << 0, 0, -radius;
  std::vector<std::array<std::int64_t, 3>> faces;
  for (int s = 0; s < segments; ++s) {
    const int t = (s + 1) % segments;
    faces.push_back({top, s, t});
    faces.push_back({bottom, (rings - 1) * segments + t, (rings - 1) * segments + s});
    for (int r = 0; r + 1 < rings; ++r) {
      faces.push_back({r * segments + s, (r + 1) * segments + s, (r + 1) * segments + t});
      faces.push_back({r * segments + s, (r + 1) * segments + t, r * segments + t});
    }
  }
  m.faces.resize(static_cast<Eigen::Index>(faces.size()), 3);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    m.faces.row(static_cast<Eigen::Index>(i)) << faces[i][0], faces[i][1], faces[i][2];
  }
  return m;
}

struct JointInfo {
  std::string type;
  std::string parent;
  mesh::Vec3 axis;
};

}  // namespace

RobotScene build_robot_scene(const std::filesystem::path& urdf, const std::filesystem::path& robots_root) {
  corpus::UrdfModel model;
  try {
    model = corpus::read_urdf_model(urdf);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read " + urdf.string() + ": " + e.what());
  }
  RobotScene scene;
  scene.robot_name = model.name;

  std::map<std::string, JointInfo> joint_of_child;
  for (const corpus::Joint& joint : model.joints) {
    // URDF's default axis is x, also for an <axis> without xyz.
    mesh::Vec3 axis = mesh::Vec3::UnitX();
    if (joint.axis && joint.axis_canonical != "zero") axis = mesh::Vec3((*joint.axis)[0], (*joint.axis)[1], (*joint.axis)[2]);
    joint_of_child.emplace(joint.child, JointInfo{joint.type, joint.parent, axis});
  }
  // Every link's pose at rest from the shared model; a link it cannot place
  // (not connected to the root) stays at the origin.
  const std::map<std::string, Eigen::Matrix4d> poses = model.link_transforms();
  const auto world_pose = [&](const std::string& link) -> Iso {
    const auto found = poses.find(link);
    return found == poses.end() ? Iso::Identity() : to_iso(found->second);
  };

  std::map<std::string, bool> has_geometry;
  for (const corpus::UrdfLink& link : model.links) {
    const std::string& name = link.name;
    std::vector<mesh::TriMesh> pieces;
    for (const corpus::Visual& visual : link.visuals) {
      if (!visual.geometry) continue;
      const corpus::Geometry& geometry = *visual.geometry;
      const Eigen::Affine3d to_world(world_pose(name) * to_iso(visual.origin));
      if (geometry.kind == "mesh") {
        const auto file = resolve_mesh(geometry.mesh_file.value_or(""), robots_root, urdf.parent_path());
        mesh::Vec3 scale = mesh::Vec3::Ones();
        if (visual.mesh_scale) {
          const std::vector<double>& s = *visual.mesh_scale;
          scale = s.size() == 1 ? mesh::Vec3::Constant(s[0]) : mesh::Vec3(s[0], s[1], s[2]);
        }
        pieces.push_back(mesh::transformed(mesh::load_mesh(file), (to_world * Eigen::Scaling(scale)).matrix()));
      } else if (geometry.kind == "box") {
        const std::vector<double>& size = *geometry.size;
        pieces.push_back(mesh::transformed(box_mesh(mesh::Vec3(size[0], size[1], size[2])), to_world.matrix()));
      } else if (geometry.kind == "cylinder") {
        pieces.push_back(mesh::transformed(cylinder_mesh((*geometry.size)[0], (*geometry.size)[1], 24), to_world.matrix()));
      } else if (geometry.kind == "sphere") {
        pieces.push_back(mesh::transformed(sphere_mesh((*geometry.size)[0]), to_world.matrix()));
      }
    }
    mesh::TriMesh placed = mesh::concatenate(pieces);
    if (placed.faces.rows() > 0) {
      has_geometry[name] = true;
      scene.links.emplace_back(name, std::move(placed));
    }
  }

  for (const auto& [child, unused] : scene.links) {
    TrueJoint truth;
    truth.child = child;
    std::optional<JointInfo> movable;
    std::string link = child;
    while (true) {
      auto jt = joint_of_child.find(link);
      if (jt == joint_of_child.end()) break;
      if (!movable && jt->second.type != "fixed") {
        movable = jt->second;
        const Iso pose = world_pose(link);
        truth.axis_world = (pose.linear() * jt->second.axis).normalized();
        truth.origin_world = pose.translation();
      }
      link = jt->second.parent;
      if (has_geometry.count(link)) {
        truth.parent = link;
        break;
      }
    }
    if (truth.parent.empty()) continue;  // the root
    truth.type = movable ? movable->type : "fixed";
    scene.joints.push_back(truth);
  }
  return scene;
}

void save_scene_glb(const RobotScene& scene, const std::filesystem::path& glb) {
  std::vector<mesh::NamedMesh> named;
  for (const auto& [name, m] : scene.links) named.push_back({name, &m, std::nullopt});
  mesh::export_glb(named, glb);
}

std::vector<std::filesystem::path> find_robot_urdfs(const std::filesystem::path& robots_root) {
  std::vector<std::filesystem::path> urdfs;
  for (const auto& dir : std::filesystem::directory_iterator(robots_root)) {
    if (!dir.is_directory()) continue;
    for (const auto& sub : {"urdf", "robots"}) {
      const auto folder = dir.path() / sub;
      if (!std::filesystem::is_directory(folder)) continue;
      for (const auto& f : std::filesystem::directory_iterator(folder)) {
        if (f.path().extension() == ".urdf") urdfs.push_back(f.path());
      }
    }
  }
  std::sort(urdfs.begin(), urdfs.end());
  return urdfs;
}

std::vector<RobotGlb> robot_glbs(const std::filesystem::path& robots_root, const std::filesystem::path& dir) {
  std::vector<RobotGlb> out;
  for (const auto& urdf : find_robot_urdfs(robots_root)) {
    auto scene = build_robot_scene(urdf, robots_root);
    if (scene.links.size() < 2) continue;
    auto glb = dir / (urdf.stem().string() + ".glb");
    save_scene_glb(scene, glb);
    out.push_back({urdf, std::move(scene), std::move(glb)});
  }
  return out;
}

JointScore& JointScore::operator+=(const JointScore& o) {
  truth += o.truth;
  pairs += o.pairs;
  undirected += o.undirected;
  kinds += o.kinds;
  return *this;
}

JointScore score_joints(const std::vector<TrueJoint>& truth, const std::vector<models::JointPrediction>& derived) {
  const auto family = [](const std::string& type) { return type == "continuous" ? std::string("revolute") : type; };
  std::map<std::pair<std::string, std::string>, std::string> kind_of;
  for (const auto& j : derived) kind_of[{j.parent, j.child}] = std::string(models::to_string(j.kind));
  JointScore score;
  score.truth = static_cast<int>(truth.size());
  for (const auto& t : truth) {
    const auto it = kind_of.find({t.parent, t.child});
    const bool reversed = kind_of.count({t.child, t.parent}) != 0;
    if (it != kind_of.end()) {
      ++score.pairs;
      if (family(it->second) == family(t.type)) ++score.kinds;
    }
    if (it != kind_of.end() || reversed) ++score.undirected;
  }
  return score;
}

}  // namespace vantorel::test_support
