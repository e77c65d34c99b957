#include "vantorel/export/humanoid/base.h"

#include <algorithm>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "vantorel/export/humanoid/urdf.h"
#include "vantorel/export/urdf_text.h"
#include "vantorel/mesh/scene_io.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/xml/escape.h"

namespace vantorel::exporters {
namespace fs = std::filesystem;

namespace {

// The block's lines, each ending in a line feed.
std::string pin_block(std::string_view root_link, double lift, double yaw, bool walk) {
  const std::string origin =
      "  <origin xyz=\"0 0 " + util::format_fixed(lift, 4) + "\" rpy=\"0 0 " + util::format_fixed(yaw, 6) + "\"/>\n";
  const std::string child = "  <child link=\"" + xml::escape_attribute(root_link) + "\"/>\n";
  if (!walk) {
    return "<link name=\"world\"/>\n"
           "<joint name=\"world_fixed_joint\" type=\"fixed\">\n"
           "  <parent link=\"world\"/>\n" +
           child + origin + "</joint>\n";
  }
  return "<link name=\"world\"/>\n"
         "<link name=\"base_carriage\">\n"
         "  <inertial><mass value=\"0.01\"/><inertia ixx=\"1e-4\" ixy=\"0\" ixz=\"0\" iyy=\"1e-4\" iyz=\"0\" "
         "izz=\"1e-4\"/></inertial>\n"
         "</link>\n"
         "<joint name=\"world_anchor_joint\" type=\"fixed\">\n"
         "  <parent link=\"world\"/>\n"
         "  <child link=\"base_carriage\"/>\n" +
         origin +
         "</joint>\n"
         "<gazebo reference=\"world_anchor_joint\">\n"
         "  <disableFixedJointLumping>true</disableFixedJointLumping>\n"
         "  <preserveFixedJoint>true</preserveFixedJoint>\n"
         "</gazebo>\n"
         "<joint name=\"" +
         std::string(WALK_RAIL_JOINT) +
         "\" type=\"prismatic\">\n"
         "  <parent link=\"base_carriage\"/>\n" +
         child +
         "  <axis xyz=\"1 0 0\"/>\n"
         "  <limit lower=\"-1000\" upper=\"1000\" effort=\"100000\" velocity=\"10\"/>\n"
         "</joint>\n";
}

// The static transform of an element's first <origin>: offset from `xyz`
// (exactly three numbers; none: zero), rotation from `rpy`.
Eigen::Isometry3d origin_of(const xml::Element& element) {
  Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
  const xml::Element* origin = element.find("origin");
  if (!origin) return transform;
  if (const std::string* xyz = origin->get("xyz")) {
    const auto pieces = util::py_split(*xyz);
    if (pieces.size() != 3) throw std::invalid_argument("xyz '" + *xyz + "' is not three numbers");
    for (int i = 0; i < 3; ++i) {
      const std::optional<double> v = util::parse_py_float(pieces[static_cast<std::size_t>(i)]);
      if (!v) throw std::invalid_argument("xyz '" + *xyz + "' is not three numbers");
      transform.translation()[i] = *v;
    }
  }
  const std::string* rpy = origin->get("rpy");
  transform.linear() = rpy_matrix(rpy ? std::optional<std::string_view>(*rpy) : std::nullopt);
  return transform;
}

// Each link's pose in the root link's frame with every joint at zero,
// depth first from the root link; a link already posed is not posed again,
// so two parents or a loop cannot keep the walk going.
std::map<std::string, Eigen::Isometry3d, std::less<>> rest_poses(const xml::Element& root) {
  std::map<std::string, std::vector<std::pair<const xml::Element*, std::string>>, std::less<>> hanging;
  for (const xml::Element& joint : root.children) {
    if (joint.tag != "joint") continue;
    const xml::Element* parent = joint.find("parent");
    const xml::Element* child = joint.find("child");
    if (!parent || !child) throw std::invalid_argument("a joint without <parent> or <child>");
    const std::string* parent_link = parent->get("link");
    const std::string* child_link = child->get("link");
    if (parent_link && child_link) hanging[*parent_link].emplace_back(&joint, *child_link);
  }
  const std::string root_link = humanoid_root_link(root);
  std::map<std::string, Eigen::Isometry3d, std::less<>> poses = {{root_link, Eigen::Isometry3d::Identity()}};
  std::vector<std::string> stack = {root_link};
  while (!stack.empty()) {
    const std::string link = std::move(stack.back());
    stack.pop_back();
    const auto below = hanging.find(link);
    if (below == hanging.end()) continue;
    const Eigen::Isometry3d pose = poses.at(link);
    for (const auto& [joint, child] : below->second) {
      if (poses.contains(child)) continue;
      poses.emplace(child, pose * origin_of(*joint));
      stack.push_back(child);
    }
  }
  return poses;
}

// The lowest z of the link's measured mesh in the root link's frame, or
// nullopt when the link has nothing to measure. Throws on a mesh that is
// referenced, present and unreadable.
std::optional<double> lowest_z(const xml::Element& link, const Eigen::Isometry3d& pose, const fs::path& meshes_dir) {
  const xml::Element* shape = link.find("collision");
  if (!shape) shape = link.find("visual");
  if (!shape) return std::nullopt;
  const xml::Element* geometry = shape->find("geometry");
  const xml::Element* mesh_element = geometry ? geometry->find("mesh") : nullptr;
  if (!mesh_element) return std::nullopt;
  const std::string* filename = mesh_element->get("filename");
  if (!filename) throw std::invalid_argument("a mesh without filename");
  const std::optional<fs::path> file = export_mesh_file(meshes_dir, *filename);
  if (!file) return std::nullopt;
  const mesh::TriMesh m = mesh::load_mesh(*file);
  if (m.vertices.rows() == 0) throw std::invalid_argument("a mesh without vertices");
  const Eigen::Isometry3d placed = pose * origin_of(*shape);
  // Only heights matter: the z row of the rotation against every vertex.
  const Eigen::RowVector3d z_row = placed.linear().row(2);
  return (m.vertices * z_row.transpose()).minCoeff() + placed.translation().z();
}

}  // namespace

bool has_world_link(std::string_view urdf_text) {
  static const util::Regex world(R"(<link\s+name="world")");
  return world.contains(urdf_text);
}

std::string pin_base_to_world(std::string_view urdf_text, std::string_view root_link, double lift, double yaw,
                               bool walk) {
  if (has_world_link(urdf_text)) return std::string(urdf_text);
  std::string block = pin_block(root_link, lift, yaw, walk);
  block.pop_back();  // the splice puts the line feed back before "</robot>"
  return splice_before_robot_end(urdf_text, block);
}

namespace {

bool usable_mesh(const fs::path& file, const fs::path& meshes_dir) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && util::resolves_inside(file, meshes_dir);
}

}  // namespace

std::optional<fs::path> nested_mesh_file(const fs::path& meshes_dir, std::string_view reference) {
  std::size_t below = std::string_view::npos;
  if (reference.starts_with("meshes/")) {
    below = 7;
  } else if (const std::size_t at = reference.find("/meshes/"); at != std::string_view::npos) {
    below = at + 8;
  }
  if (below == std::string_view::npos) return std::nullopt;
  try {
    const fs::path nested = util::contained_path(meshes_dir, reference.substr(below));
    if (usable_mesh(nested, meshes_dir)) return nested;
  } catch (const std::invalid_argument&) {
    // A reference that climbs out of the folder names no file of it.
  }
  return std::nullopt;
}

std::optional<fs::path> export_mesh_file(const fs::path& meshes_dir, std::string_view reference) {
  const std::string name = util::pure_name(std::string(reference));
  if (!name.empty() && name != "." && name != ".." && usable_mesh(meshes_dir / name, meshes_dir)) {
    return meshes_dir / name;
  }
  return nested_mesh_file(meshes_dir, reference);
}

double rest_pose_ground_lift(const xml::Element& root, const fs::path& export_dir, double margin, double fallback) {
  try {
    const auto poses = rest_poses(root);
    const fs::path meshes_dir = export_dir / "meshes";
    std::optional<double> lowest;
    for (const xml::Element& link : root.children) {
      if (link.tag != "link") continue;
      const std::string* name = link.get("name");
      const auto pose = name ? poses.find(*name) : poses.end();
      if (pose == poses.end()) continue;
      const std::optional<double> z = lowest_z(link, pose->second, meshes_dir);
      if (z && (!lowest || *z < *lowest)) lowest = z;
    }
    return lowest ? margin - *lowest : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace vantorel::exporters
