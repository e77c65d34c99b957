/*
 * Measures the axis-aligned box around a URDF robot's geometry at its rest pose. The joints give
 * one transform per link, and each link's points are carried through it into a single running box.
 * Collision elements come first; a link's visuals are read only when none of its collisions gave
 * points. Meshes without points are tallied beside the box, and the two shorter entry points drop
 * that tally.
 */
#include "vantorel/ros2/model_from_urdf/world_bounds.h"

#include <string>
#include <unordered_map>

#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/model_from_urdf/link_transforms.h"

namespace vantorel::ros2::model_from_urdf {
namespace {

struct ElementsSeen {
  bool resolved = false;  // one element gave points
  std::size_t missed_meshes = 0;
};

// Grows `box` by the points of every `tag` child of `link` that has a
// <geometry> giving points.
ElementsSeen add_elements(const xml::Element& link, std::string_view tag, const Transform& world_from_link,
                          const MeshSearch& search, std::optional<Bounds>& box) {
  ElementsSeen seen;
  for (const xml::Element& el : link.children) {
    if (el.tag != tag) continue;
    const xml::Element* geometry = el.find("geometry");
    if (geometry == nullptr) continue;
    const std::optional<models::Vertices> points = geometry_local_corners(*geometry, search);
    if (!points || points->rows() == 0) {
      // Only a mesh counts as missed; other geometry without points is passed over uncounted.
      if (geometry->find("mesh") != nullptr) ++seen.missed_meshes;
      continue;
    }
    const xml::Element* origin = el.find("origin");
    const std::vector<double> xyz = floats(origin != nullptr ? origin->get("xyz") : nullptr, 3);
    const std::vector<double> rpy = floats(origin != nullptr ? origin->get("rpy") : nullptr, 3);
    // The element's own origin acts on the points first, then the link's pose, so the order of the
    // factors matters.
    const Transform f = world_from_link * origin_transform({xyz[0], xyz[1], xyz[2]}, {rpy[0], rpy[1], rpy[2]});
    // All points in one product: rotate the rows, then add the offset.
    const Eigen::Matrix<double, 3, Eigen::Dynamic> world =
        (f.block<3, 3>(0, 0) * points->transpose()).colwise() + f.block<3, 1>(0, 3);
    const models::Vec3 lo = world.rowwise().minCoeff(), hi = world.rowwise().maxCoeff();
    // The first points start the box; growing it from zero would wrongly pull in the origin.
    if (!box) {
      box = Bounds{lo, hi};
    } else {
      box->first = box->first.cwiseMin(lo);
      box->second = box->second.cwiseMax(hi);
    }
    seen.resolved = true;
  }
  return seen;
}

}  // namespace

BoxMeasure measure_world_aabb(const xml::Element& root, const MeshSearch& search) {
  // Actuation plays no part in placement, so the reader's intent step is skipped.
  const Joints joints = joints_from_urdf(root, false);
  const LinkTransforms transforms = link_world_transforms(root, joints);
  std::unordered_map<std::string, const xml::Element*> link_by_name;
  for (const xml::Element& el : root.children) {
    const std::string* name = el.tag == "link" ? el.get("name") : nullptr;
    // Of two links with one name the later wins. The pointers refer into `root`.
    if (name != nullptr) link_by_name[*name] = &el;
  }
  BoxMeasure out;
  // A link without a transform adds nothing to the box.
  for (const auto& [name, world_from_link] : transforms.entries()) {
    const auto it = link_by_name.find(name);
    if (it == link_by_name.end()) continue;
    const ElementsSeen collision = add_elements(*it->second, "collision", world_from_link, search, out.box);
    if (collision.resolved) {
      out.missed_meshes += collision.missed_meshes;
      continue;
    }
    const ElementsSeen visual = add_elements(*it->second, "visual", world_from_link, search, out.box);
    // Missed collision meshes count here only if the visuals fail too: with 2 missed collisions
    // and 1 missed visual, a link adds 1 when another visual gave points, else 3.
    out.missed_meshes += visual.missed_meshes + (visual.resolved ? 0 : collision.missed_meshes);
  }
  return out;
}

std::optional<Bounds> world_aabb(const xml::Element& root, const MeshSearch& search) {
  return measure_world_aabb(root, search).box;
}

std::optional<models::Vec3> bounding_box_extents(const xml::Element& root, const MeshSearch& search) {
  const std::optional<Bounds> box = world_aabb(root, search);
  // None means no points at all, unlike a single point, whose extents are zero.
  if (!box) return std::nullopt;
  return models::Vec3(box->second - box->first);
}

}  // namespace vantorel::ros2::model_from_urdf
