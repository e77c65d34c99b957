/*
 * Places links at rest by composing 4x4 matrices from the roots outwards. link_world_transforms
 * groups the joints by parent, seeds the roots, then pops one link at a time and multiplies its
 * pose by each joint's origin. LinkTransforms pairs a vector, which keeps insertion order, with an
 * index by name; its refusal of a second entry is what ends the walk.
 */
#include "vantorel/ros2/model_from_urdf/link_transforms.h"

#include <cmath>
#include <unordered_set>

namespace vantorel::ros2::model_from_urdf {

// For rpy (0, 0, pi/2) the rotation rows are (0, -1, 0), (1, 0, 0), (0, 0, 1) up to rounding.
Transform origin_transform(const models::Vec3& xyz, const models::Vec3& rpy) {
  const double ca = std::cos(rpy.x()), sa = std::sin(rpy.x());
  const double cb = std::cos(rpy.y()), sb = std::sin(rpy.y());
  const double cg = std::cos(rpy.z()), sg = std::sin(rpy.z());
  Transform t = Transform::Identity();
  t.block<3, 3>(0, 0) << cb * cg, sb * sa * cg - ca * sg, sb * ca * cg + sa * sg,  //
      cb * sg, sb * sa * sg + ca * cg, sb * ca * sg - sa * cg,                      //
      -sb, cb * sa, cb * ca;
  t.block<3, 1>(0, 3) = xyz;
  return t;
}

Transform joint_transform(const models::JointPrediction& joint) {
  return origin_transform(joint.origin_xyz, joint.origin_rpy);
}

const Transform* LinkTransforms::find(const std::string& link) const {
  const auto it = index_.find(link);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

bool LinkTransforms::add(const std::string& link, const Transform& world_from_link) {
  // The size before the append is the slot the new entry takes.
  if (!index_.emplace(link, entries_.size()).second) return false;
  entries_.emplace_back(link, world_from_link);
  return true;
}

LinkTransforms link_world_transforms(const xml::Element& root, const Joints& joints) {
  std::unordered_map<std::string, std::vector<const models::JointPrediction*>> by_parent;
  std::unordered_set<std::string> children;
  for (const auto& j : joints) {
    by_parent[j.parent].push_back(&j);
    children.insert(j.child);
  }
  LinkTransforms transforms;
  std::vector<std::string> frontier;
  for (const xml::Element& el : root.children) {
    const std::string* name = el.tag == "link" ? el.get("name") : nullptr;
    if (name == nullptr || children.count(*name) != 0) continue;
    transforms.add(*name, Transform::Identity());
    // A root declared twice is expanded twice; its joints' children already
    // have entries the second time, so the map is the same.
    frontier.push_back(*name);
  }
  while (!frontier.empty()) {
    const std::string parent = std::move(frontier.back());
    frontier.pop_back();
    const auto group = by_parent.find(parent);
    if (group == by_parent.end()) continue;
    // A copy, since `add` below may reallocate the entries that `find` points into. The pointer
    // cannot be null: names join the frontier only once they have an entry.
    const Transform world_from_parent = *transforms.find(parent);
    for (const models::JointPrediction* j : group->second) {
      if (transforms.add(j->child, world_from_parent * joint_transform(*j))) frontier.push_back(j->child);
    }
  }
  return transforms;
}

}  // namespace vantorel::ros2::model_from_urdf
