#include "vantorel/orient/tree_shape.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "vantorel/orient/joint_axis.h"
#include "vantorel/orient/support.h"

namespace vantorel::orient {
namespace {

constexpr double kMarkerShare = MARKER_AREA_SHARE;

// From every end inwards while the tree does not branch: the chains of
// parts, each from its end. `path` is left true when no chain met a branch
// (the whole tree is one chain, listed once from each end).
std::vector<std::vector<int>> leaf_chains(const std::vector<std::vector<int>>& adj, const std::vector<int>& ends,
                                          bool& path) {
  const auto degree = [&](int k) { return adj[static_cast<std::size_t>(k)].size(); };
  std::vector<std::vector<int>> chains;
  for (const int end : ends) {
    std::vector<int> chain = {end};
    int prev = -1;
    int at = end;
    while (true) {
      int next = -1;
      for (const int n : adj[static_cast<std::size_t>(at)]) {
        if (n != prev) next = n;
      }
      if (next < 0) break;
      if (degree(next) > 2) {
        path = false;
        break;
      }
      prev = at;
      at = next;
      chain.push_back(at);
      if (degree(at) == 1) break;  // the far end: the tree is one chain
    }
    chains.push_back(std::move(chain));
  }
  return chains;
}

// One unbranched chain. Hung from an end it is a serial chain on its base;
// hung from inside, it splits at its middle part (a biped's pelvis between
// two legs), the larger of two middles.
std::vector<std::vector<int>> split_line(const std::vector<int>& line, bool hung_inside,
                                         const std::vector<double>& part_area) {
  if (!hung_inside) return {line};
  std::size_t body = (line.size() - 1) / 2;
  const auto area = [&](std::size_t i) { return part_area[static_cast<std::size_t>(line[i])]; };
  if (line.size() % 2 == 0 && area(body + 1) > area(body)) ++body;
  return {std::vector<int>(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(body)),
          std::vector<int>(line.rbegin(), line.rend() - static_cast<std::ptrdiff_t>(body + 1))};
}

// Trim on the tree: the leaves of at most a marker's share of the largest
// part's area, two or more on one part (a foot's contact spheres, a
// sensor's frames), each against the part carrying them; -1 for every other
// part. Trim ends no limb: a foot carrying eight contact spheres is its
// leg's end, not a branch of eight one-part limbs. One slight leaf alone on
// its part is a finger's last link, and stays. The root and the part it
// hands its role to are never trim, nor is a leaf whose only neighbour is a
// leaf.
std::vector<int> trim_hosts(const std::vector<std::vector<int>>& adj, const std::vector<double>& part_area,
                            double largest, const std::set<int>& kept) {
  std::vector<int> host(adj.size(), -1);
  std::vector<int> carried(adj.size(), 0);
  for (std::size_t k = 0; k < adj.size(); ++k) {
    if (adj[k].size() != 1 || kept.contains(static_cast<int>(k)) || part_area[k] > kMarkerShare * largest) continue;
    const int on = adj[k].front();
    if (adj[static_cast<std::size_t>(on)].size() < 2) continue;
    host[k] = on;
    ++carried[static_cast<std::size_t>(on)];
  }
  for (int& on : host) {
    if (on >= 0 && carried[static_cast<std::size_t>(on)] < 2) on = -1;
  }
  return host;
}

// The tree's hub: a root that is only a marker (a small part on a single
// child, like a base frame's dummy geometry) hands the role to its child.
std::string hub_of(const std::string& root, const std::map<std::string, std::vector<std::string>>& children,
                   const std::map<std::string, double>& area, double largest) {
  std::string hub = root;
  std::set<std::string> seen = {hub};
  while (true) {
    const auto kids = children.find(hub);
    const auto own = area.find(hub);
    if (kids == children.end() || kids->second.size() != 1 || own == area.end()) return hub;
    if (own->second > kMarkerShare * largest || !seen.insert(kids->second.front()).second) return hub;
    hub = kids->second.front();
  }
}

}  // namespace

int TreeShape::limbs() const {
  return static_cast<int>(
      std::count_if(limbs_parts.begin(), limbs_parts.end(), [](const std::vector<int>& l) { return l.size() >= 2; }));
}

TreeShape tree_shape(const std::vector<models::AssemblyPart>& parts, const std::vector<models::JointPrediction>& joints) {
  TreeShape shape;
  shape.limb_of.assign(parts.size(), -1);
  shape.limb_depth.assign(parts.size(), -1);
  const auto root = root_link_name(joints);
  if (!root) return shape;
  std::map<std::string, int> index;
  std::map<std::string, double> area;
  double largest = 0.0;
  const std::vector<double> part_area = surface_areas(parts);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    index.emplace(parts[k].mesh.name, static_cast<int>(k));
    area.emplace(parts[k].mesh.name, part_area[k]);
    largest = std::max(largest, part_area[k]);
  }
  std::map<std::string, std::vector<std::string>> children;
  std::vector<std::vector<int>> adj(parts.size());
  for (const auto& j : joints) {
    children[j.parent].push_back(j.child);
    const auto p = index.find(j.parent);
    const auto c = index.find(j.child);
    if (p == index.end() || c == index.end() || p->second == c->second) continue;
    adj[static_cast<std::size_t>(p->second)].push_back(c->second);
    adj[static_cast<std::size_t>(c->second)].push_back(p->second);
  }
  const auto found = index.find(hub_of(*root, children, area, largest));
  if (found == index.end()) return shape;
  if (const auto top = index.find(*root); top != index.end()) shape.top = top->second;
  shape.root = found->second;
  // Limbs and ends are read on the tree without its trim; trim stands and
  // hangs with its host.
  const std::vector<int> host = trim_hosts(adj, part_area, largest, {shape.root, shape.top});
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (host[k] < 0) continue;
    auto& on = adj[static_cast<std::size_t>(host[k])];
    on.erase(std::find(on.begin(), on.end(), static_cast<int>(k)));
    adj[k].clear();
  }
  const auto degree = [&](int k) { return adj[static_cast<std::size_t>(k)].size(); };
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (degree(static_cast<int>(k)) == 1) shape.ends.push_back(static_cast<int>(k));
  }
  shape.root_ends_tree = degree(shape.root) == (shape.top >= 0 && shape.top != shape.root ? 2u : 1u);
  bool path = true;
  std::vector<std::vector<int>> chains = leaf_chains(adj, shape.ends, path);
  if (path && !chains.empty()) chains = split_line(chains.front(), degree(shape.root) > 1, part_area);
  for (std::size_t l = 0; l < chains.size(); ++l) {
    for (std::size_t d = 0; d < chains[l].size(); ++d) {
      shape.limb_of[static_cast<std::size_t>(chains[l][d])] = static_cast<int>(l);
      shape.limb_depth[static_cast<std::size_t>(chains[l][d])] = static_cast<int>(d);
    }
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (host[k] < 0) continue;
    shape.limb_of[k] = shape.limb_of[static_cast<std::size_t>(host[k])];
    shape.limb_depth[k] = shape.limb_depth[static_cast<std::size_t>(host[k])];
  }
  double total = 0.0;
  for (const double a : part_area) total += a;
  std::vector<double> limb_area(chains.size(), 0.0);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (shape.limb_of[k] >= 0) limb_area[static_cast<std::size_t>(shape.limb_of[k])] += part_area[k];
  }
  for (const double a : limb_area) {
    shape.limb_share.push_back(total > 0.0 ? a / total : 1.0);  // without faces, no part is known to be slight
  }
  for (const std::vector<int>& chain : chains) {
    int join = -1;
    for (const int n : adj[static_cast<std::size_t>(chain.back())]) {
      if (shape.limb_of[static_cast<std::size_t>(n)] < 0) join = n;
    }
    shape.limb_join.push_back(join);
  }
  shape.limbs_parts = std::move(chains);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const bool on_tree = !adj[k].empty() || host[k] >= 0;
    if (shape.limb_of[k] < 0 && on_tree) shape.body.push_back(static_cast<int>(k));
  }
  return shape;
}

}  // namespace vantorel::orient
