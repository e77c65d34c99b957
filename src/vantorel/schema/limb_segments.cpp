/*
 * Works out which parts of a limb get which roles, with part names as keys. kinematic_tree turns
 * joints into a child map, which descendants walks down, and a parent map, which depth_from
 * climbs. roles_by_group puts role names in the order assign_limb expects, and assign_limb matches
 * them to parts by volume and depth. Nothing is kept between calls; assign_limb writes to the map
 * its caller passes.
 */
#include "vantorel/schema/limb_segments.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <set>

namespace vantorel::schema {

KinematicTree kinematic_tree(const joints::Joints& joints) {
  KinematicTree tree;
  for (const models::JointPrediction& j : joints) {
    tree.children[j.parent].push_back(j.child);
    tree.parent[j.child] = j.parent;
  }
  return tree;
}

std::vector<std::string> descendants(const std::string& root,
                                     const std::map<std::string, std::vector<std::string>>& children) {
  std::vector<std::string> out;
  std::vector<std::string> stack = {root};
  std::set<std::string> seen;
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    // A name can be on the stack more than once, so the check comes on popping. If root has
    // children a and b, and b has c, the result is root, b, c, a.
    if (!seen.insert(name).second) continue;
    if (const auto it = children.find(name); it != children.end()) {
      stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
    out.push_back(std::move(name));
  }
  return out;
}

int depth_from(const std::string& root, const std::string& node, const std::map<std::string, std::string>& parent) {
  int d = 0;
  std::string cur = node;
  std::set<std::string> seen;
  // Without seen, a loop in the parent links that misses root would never end. A walk that doesn't
  // meet root still returns the number of links taken.
  for (auto it = parent.find(cur); cur != root && it != parent.end() && !seen.contains(cur); it = parent.find(cur)) {
    seen.insert(cur);
    cur = it->second;
    ++d;
  }
  return d;
}

double span(const std::vector<std::string>& chain, const joints::Parts& parts, const NameIndex& idx) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  models::Vec3 lo = models::Vec3::Constant(inf);
  models::Vec3 hi = models::Vec3::Constant(-inf);
  bool any = false;
  for (const std::string& name : chain) {
    const auto it = idx.find(name);
    // One unknown name voids the whole chain, whereas a part without vertices is just passed over.
    if (it == idx.end() || it->second >= parts.size()) return 0.0;
    const models::Vertices& v = parts[it->second].mesh.vertices;
    if (v.rows() == 0) continue;
    lo = lo.cwiseMin(v.colwise().minCoeff().transpose());
    hi = hi.cwiseMax(v.colwise().maxCoeff().transpose());
    any = true;
  }
  // Without vertices the corners are still infinite, so the norm would be too.
  return any ? (hi - lo).norm() : 0.0;
}

RoleGroups roles_by_group(const Archetype& archetype) {
  std::map<std::string, std::vector<const RoleSpec*>> grouped;
  for (const RoleSpec& r : archetype.roles) {
    // The pointers refer into archetype.roles; only the names are copied out.
    if (r.group && !r.group->empty()) grouped[*r.group].push_back(&r);
  }
  RoleGroups out;
  for (auto& [group, list] : grouped) {
    std::stable_sort(list.begin(), list.end(),
                     [](const RoleSpec* a, const RoleSpec* b) { return a->order.value_or(0) < b->order.value_or(0); });
    auto& names = out[group];
    for (const RoleSpec* r : list) names.push_back(r->role);
  }
  return out;
}

void assign_limb(const std::vector<std::string>& chain, const std::vector<std::string>& roles, const NameIndex& idx,
                 const std::vector<double>& vols, const std::map<std::string, std::string>& parent,
                 const std::string& root, RoleAssignment& assigned) {
  std::vector<double> chain_vols;
  chain_vols.reserve(chain.size());
  for (const std::string& name : chain) chain_vols.push_back(vols.at(idx.at(name)));
  std::vector<std::size_t> ranked(chain.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) { return chain_vols[a] > chain_vols[b]; });
  // Volume picks the parts, then depth orders them. With volumes 5, 1, 9 along a chain at depths
  // 1, 2, 3 and two roles, the third and first parts are picked, and the second sort gives the
  // first part roles[0] and the third roles[1].
  ranked.resize(std::min(ranked.size(), roles.size()));
  std::vector<std::pair<int, std::size_t>> segments;  // (depth, chain position), in ranking order
  segments.reserve(ranked.size());
  for (std::size_t k : ranked) segments.emplace_back(depth_from(root, chain[k], parent), k);
  std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t r = 0; r < segments.size(); ++r) assigned.try_emplace(chain[segments[r].second], roles[r]);
}

}  // namespace vantorel::schema
