// How big a description MuJoCo is handed. Its URDF import slows with the
// number of links times their depth (a 2,000-link chain takes minutes, a
// 1,000-link tree about a second), and its MJCF reader refuses bodies
// nested deeper than 96 levels, so an MJCF written for a deeper tree loads
// nowhere. Past either bound the screen and the MJCF export are skipped and
// say why.

#include <map>
#include <string>
#include <vector>

#include "vantorel/ros2/doctor/doctor.h"
#include "vantorel/ros2/doctor/tree.h"

namespace vantorel::ros2::doctor {

std::optional<std::string> mujoco_size_refusal(const xml::Element& root) {
  std::size_t links = 0;
  for (const xml::Element& e : root.children) links += e.tag == "link" ? 1 : 0;
  if (links > MUJOCO_MAX_LINKS) {
    return "the description has " + std::to_string(links) + " links; MuJoCo is handed at most " +
           std::to_string(MUJOCO_MAX_LINKS) + " (its URDF import takes minutes on more)";
  }
  // Depth in links along the joints, each link's once from its parent's.
  std::map<std::string, std::string> parent_of;
  for (const xml::Element* joint : children(root, "joint")) {
    const xml::Element* parent = joint->find("parent");
    const xml::Element* child = joint->find("child");
    if (parent != nullptr && child != nullptr) {
      parent_of.emplace(attribute_or(*child, "link", ""), attribute_or(*parent, "link", ""));
    }
  }
  std::map<std::string, std::size_t> depth;
  std::size_t deepest = 0;
  for (const auto& [start, unused] : parent_of) {
    std::vector<std::string> path;
    std::string at = start;
    // Up to a link already measured, a root, or a cycle (cut by the bound).
    while (!depth.contains(at) && path.size() <= links) {
      path.push_back(at);
      const auto up = parent_of.find(at);
      if (up == parent_of.end()) break;
      at = up->second;
    }
    std::size_t d = depth.contains(at) ? depth.at(at) : 0;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!depth.contains(*it)) depth[*it] = ++d;
      d = depth.at(*it);
    }
    deepest = std::max(deepest, d);
  }
  if (deepest > MUJOCO_MAX_DEPTH) {
    return "its links nest " + std::to_string(deepest) + " deep; MuJoCo reads bodies nested at most " +
           std::to_string(MUJOCO_MAX_DEPTH) + " deep";
  }
  return std::nullopt;
}

}  // namespace vantorel::ros2::doctor
