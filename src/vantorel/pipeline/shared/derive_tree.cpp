#include "vantorel/pipeline/shared/derive_tree.h"

#include <map>
#include <set>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vantorel/pipeline/shared/options.h"
#include "vantorel/util/disjoint_sets.h"

namespace vantorel::pipeline {
namespace {

using models::JointPrediction;

// Part names as dense ids in order of first appearance in `parts`; a repeated
// name keeps its first id.
struct NameIndex {
  std::vector<int> entries;  // the id of every part, in parts order
  std::vector<std::string> names;
  std::unordered_map<std::string, int> id_of;

  explicit NameIndex(const std::vector<models::AssemblyPart>& parts) {
    entries.reserve(parts.size());
    for (const auto& part : parts) {
      auto [it, added] = id_of.try_emplace(part.mesh.name, static_cast<int>(names.size()));
      if (added) names.push_back(part.mesh.name);
      entries.push_back(it->second);
    }
  }
  std::optional<int> find(const std::string& name) const {
    auto it = id_of.find(name);
    return it == id_of.end() ? std::nullopt : std::optional<int>(it->second);
  }
};

// A valid joint: its index in the input and the ids of its two parts.
struct Edge {
  std::size_t index;
  int parent;
  int child;
};

// Joints whose two parts exist and differ, in input order; the rest are
// reported in `warnings`.
std::vector<Edge> valid_edges(const NameIndex& index, const std::vector<JointPrediction>& joints,
                              std::vector<std::string>& warnings) {
  std::vector<Edge> valid;
  valid.reserve(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    const auto& j = joints[i];
    const auto parent = index.find(j.parent);
    const auto child = index.find(j.child);
    if (parent && child && *parent != *child) {
      valid.push_back({i, *parent, *child});
      continue;
    }
    const std::string label = "joint " + j.parent + " -> " + j.child + " dropped: ";
    warnings.push_back(label + (parent && child ? std::string("it joins a part to itself")
                                                : "no part is named '" + (!parent ? j.parent : j.child) + "'"));
  }
  return valid;
}

// One parent per child, exactly one root among the part entries, one joint
// fewer than entries, and every part reachable from the root.
bool is_connected_tree(const NameIndex& index, const std::vector<Edge>& valid) {
  const std::size_t n = index.names.size();
  std::vector<int> parents(n, 0);
  for (const auto& e : valid) {
    if (++parents[static_cast<std::size_t>(e.child)] > 1) return false;
  }
  std::optional<int> root;
  std::size_t root_entries = 0;
  for (int id : index.entries) {
    if (parents[static_cast<std::size_t>(id)] == 0) {
      ++root_entries;
      root = id;
    }
  }
  if (root_entries != 1 || valid.size() + 1 != index.entries.size()) return false;
  std::vector<std::vector<int>> children(n);
  for (const auto& e : valid) children[static_cast<std::size_t>(e.parent)].push_back(e.child);
  std::vector<char> seen(n, 0);
  std::vector<int> stack = {*root};
  seen[static_cast<std::size_t>(*root)] = 1;
  std::size_t reached = 1;
  while (!stack.empty()) {
    const int u = stack.back();
    stack.pop_back();
    for (int v : children[static_cast<std::size_t>(u)]) {
      if (!seen[static_cast<std::size_t>(v)]) {
        seen[static_cast<std::size_t>(v)] = 1;
        ++reached;
        stack.push_back(v);
      }
    }
  }
  return reached == n;
}

// Turns a joint round: the motion of the new child relative to the new
// parent about the same axis is the old motion negated.
void reverse_joint(JointPrediction& j) {
  std::swap(j.parent, j.child);
  if (j.limits) *j.limits = {-j.limits->second, -j.limits->first};
  if (j.mimic) j.mimic->second = -j.mimic->second;
}

// Followers name their leader by the leader's child. A turned leader has a
// new child, and the follower's motion relative to it changed sign. The
// leader is the tree joint, other than the follower itself, that first had
// that child in the input.
void repoint_followers(std::vector<JointPrediction>& tree, const std::vector<const Edge*>& tree_src,
                       std::vector<JointPrediction>& cut, const NameIndex& index) {
  std::unordered_map<std::string, std::vector<std::size_t>> by_old_child;
  for (std::size_t k = 0; k < tree.size(); ++k) {
    by_old_child[index.names[static_cast<std::size_t>(tree_src[k]->child)]].push_back(k);
  }
  const auto repoint = [&](JointPrediction& follower, std::optional<std::size_t> self) {
    if (!follower.mimic) return;
    auto it = by_old_child.find(follower.mimic->first);
    if (it == by_old_child.end()) return;
    std::optional<std::size_t> leader;
    for (std::size_t k : it->second) {
      if (k != self && (!leader || tree_src[k]->index < tree_src[*leader]->index)) leader = k;
    }
    if (!leader || tree[*leader].child == follower.mimic->first) return;
    follower.mimic->first = tree[*leader].child;
    follower.mimic->second = -follower.mimic->second;
  };
  for (std::size_t i = 0; i < tree.size(); ++i) repoint(tree[i], i);
  for (auto& j : cut) repoint(j, std::nullopt);
}

}  // namespace

double tree_edge_weight(const JointPrediction& joint) {
  const double movable = is_movable(joint.kind) ? 2.0 : 0.0;
  const double confidence = std::isnan(joint.confidence) ? 0.0 : joint.confidence;
  const double coupled = joint.mimic ? 0.5 : 0.0;
  return (movable + confidence) + coupled;
}

SpanningTree enforce_spanning_tree(const std::vector<models::AssemblyPart>& parts,
                                   std::vector<JointPrediction> joints) {
  SpanningTree out;
  const NameIndex index(parts);
  const auto valid = valid_edges(index, joints, out.warnings);

  if (is_connected_tree(index, valid)) {
    if (valid.size() == joints.size()) {
      out.tree = std::move(joints);
    } else {
      out.tree.reserve(valid.size());
      for (const auto& e : valid) out.tree.push_back(std::move(joints[e.index]));
    }
    return out;
  }
  out.rebuilt = true;

  // The heaviest joint of each unordered pair of parts; the first met stays
  // on equal weight.
  std::vector<double> weight(joints.size(), 0.0);
  for (const auto& e : valid) weight[e.index] = tree_edge_weight(joints[e.index]);
  std::unordered_map<std::uint64_t, std::size_t> slot_of;
  std::vector<const Edge*> best;  // pair slots in order of first appearance
  std::vector<std::size_t> cut;   // joint indices
  for (const auto& e : valid) {
    const auto lo = static_cast<std::uint64_t>(std::min(e.parent, e.child));
    const auto hi = static_cast<std::uint64_t>(std::max(e.parent, e.child));
    auto [it, added] = slot_of.try_emplace((lo << 32) | hi, best.size());
    if (added) {
      best.push_back(&e);
    } else if (weight[e.index] > weight[best[it->second]->index]) {
      cut.push_back(best[it->second]->index);
      best[it->second] = &e;
    } else {
      cut.push_back(e.index);
    }
  }

  // Maximum-weight forest: heaviest first, equal weights in slot order.
  std::stable_sort(best.begin(), best.end(),
                   [&](const Edge* a, const Edge* b) { return weight[a->index] > weight[b->index]; });
  const std::size_t n = index.names.size();
  util::DisjointSets<> uf(n);
  std::vector<const Edge*> tree_edges;
  for (const Edge* e : best) {
    if (uf.unite(e->parent, e->child)) {
      tree_edges.push_back(e);
    } else {
      cut.push_back(e->index);
    }
  }

  std::vector<std::vector<const Edge*>> adj(n);
  for (const Edge* e : tree_edges) {
    adj[static_cast<std::size_t>(e->parent)].push_back(e);
    adj[static_cast<std::size_t>(e->child)].push_back(e);
  }

  // Each component's root is its part of highest forest degree, the first in
  // parts order on a tie; components in order of their first part.
  std::vector<int> root_of(n, -1);
  std::vector<int> comp_order;
  for (int id : index.entries) {
    const auto r = static_cast<std::size_t>(uf.find(id));
    if (root_of[r] < 0) {
      root_of[r] = id;
      comp_order.push_back(static_cast<int>(r));
    } else if (adj[static_cast<std::size_t>(id)].size() > adj[static_cast<std::size_t>(root_of[r])].size()) {
      root_of[r] = id;
    }
  }

  // Breadth first away from each root; a joint met from its child's side is
  // turned round.
  std::vector<char> visited(n, 0);
  std::vector<const Edge*> tree_src;  // the edge of each tree joint
  bool turned = false;
  out.tree.reserve(tree_edges.size());
  std::deque<int> queue;
  for (int r : comp_order) {
    const int root = root_of[static_cast<std::size_t>(r)];
    if (visited[static_cast<std::size_t>(root)]) continue;
    visited[static_cast<std::size_t>(root)] = 1;
    queue.push_back(root);
    while (!queue.empty()) {
      const int u = queue.front();
      queue.pop_front();
      for (const Edge* e : adj[static_cast<std::size_t>(u)]) {
        const int v = e->parent == u ? e->child : e->parent;
        if (visited[static_cast<std::size_t>(v)]) continue;
        visited[static_cast<std::size_t>(v)] = 1;
        JointPrediction& j = joints[e->index];
        if (e->parent != u) {
          reverse_joint(j);
          turned = true;
        }
        out.tree.push_back(std::move(j));
        tree_src.push_back(e);
        queue.push_back(v);
      }
    }
  }

  out.cut.reserve(cut.size());
  for (std::size_t i : cut) {
    joints[i].is_loop = true;
    out.cut.push_back(std::move(joints[i]));
  }
  const auto is_follower = [](const JointPrediction& j) { return j.mimic.has_value(); };
  if (turned && (std::any_of(out.tree.begin(), out.tree.end(), is_follower) ||
                 std::any_of(out.cut.begin(), out.cut.end(), is_follower))) {
    repoint_followers(out.tree, tree_src, out.cut, index);
  }
  return out;
}

bool reroot_tree(std::vector<JointPrediction>& joints, const std::string& new_root) {
  std::map<std::string, std::size_t> joint_of_child;
  for (std::size_t i = 0; i < joints.size(); ++i) joint_of_child.emplace(joints[i].child, i);
  // The path up from the new root; a cycle ends it without a change.
  std::vector<std::size_t> path;
  std::set<std::string> seen = {new_root};
  for (auto at = joint_of_child.find(new_root); at != joint_of_child.end(); at = joint_of_child.find(joints[at->second].parent)) {
    path.push_back(at->second);
    if (!seen.insert(joints[at->second].parent).second) return false;
  }
  if (path.empty()) return false;
  // Each follower's leader, by joint, before any child changes.
  std::vector<std::optional<std::size_t>> leader(joints.size());
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!joints[i].mimic) continue;
    for (std::size_t k = 0; k < joints.size(); ++k) {
      if (k != i && joints[k].child == joints[i].mimic->first) {
        leader[i] = k;
        break;
      }
    }
  }
  std::vector<char> turned(joints.size(), 0);
  for (const std::size_t i : path) {
    reverse_joint(joints[i]);
    turned[i] = 1;
  }
  for (std::size_t i = 0; i < joints.size(); ++i) {
    if (!leader[i] || !turned[*leader[i]]) continue;
    joints[i].mimic->first = joints[*leader[i]].child;
    joints[i].mimic->second = -joints[i].mimic->second;
  }
  return true;
}

}  // namespace vantorel::pipeline
