/*
 * Finds chains, limbs and gripper branches in a flat joint list by walking it as a tree. The list
 * is first indexed by parent link; an explicit-stack walk then carries a node number in a path
 * arena, and the callers compare those nodes and turn only the chosen ones into index lists. Limbs
 * come from the leaf chains, names from lower-cased child links, and the gripper search runs its
 * own walk around the joints of a given limb. Maps and stacks hold string views into the joint
 * list, so it must stay unchanged during a call.
 */
#include "vantorel/export/moveit/chains.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vantorel/export/urdf_text.h"
#include "vantorel/util/unicase.h"

namespace vantorel::exporters {
namespace {

using models::JointPrediction;
using Joints = std::vector<JointPrediction>;

// Each parent link's joints, in list order. Only looked up, never iterated.
class ChildrenMap {
 public:
  // Keys view the parent strings inside joints, so a map must not outlive the list it was built
  // from.
  explicit ChildrenMap(const Joints& joints) {
    for (std::size_t i = 0; i < joints.size(); ++i) by_parent_[joints[i].parent].push_back(i);
  }
  const JointIndices* find(std::string_view link) const {
    const auto it = by_parent_.find(link);
    return it == by_parent_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string_view, JointIndices> by_parent_;
};

// Paths that share their beginnings: each node is one movable joint added to
// an earlier node, so extending a path never copies it and a path once made
// never changes. Node 0 is the empty path.
class PathArena {
 public:
  static constexpr std::size_t kEmpty = 0;
  // The empty path is its own predecessor with length 0, which lets extend and joints treat it
  // like any other node.
  PathArena() : nodes_{{0, kEmpty, 0}} {}

  std::size_t extend(std::size_t path, std::size_t joint) {
    nodes_.push_back({joint, path, nodes_[path].length + 1});
    return nodes_.size() - 1;
  }
  std::size_t length(std::size_t path) const { return nodes_[path].length; }
  JointIndices joints(std::size_t path) const {
    JointIndices out(nodes_[path].length);
    // Nodes link only backwards, so the list is filled from its end. The count k ends the loop,
    // not the node number, and an empty path gives an empty list.
    for (std::size_t at = path, k = out.size(); k > 0; at = nodes_[at].prev) out[--k] = nodes_[at].joint;
    return out;
  }

 private:
  struct Node {
    std::size_t joint;
    std::size_t prev;
    std::size_t length;
  };
  std::vector<Node> nodes_;
};

// The path past joint `j`: one joint longer when it is movable.
std::size_t step(PathArena& arena, const Joints& joints, std::size_t path, std::size_t j) {
  // A fixed joint hands back the same node, so the link below it shares its parent's path.
  return is_movable(joints[j].kind) ? arena.extend(path, j) : path;
}

// Walks from `start`, calling on_link(path, is_leaf) on arriving at each
// link, in the order a recursive depth-first walk arrives (an explicit stack,
// so a chain of thousands of joints cannot overflow the call stack).
template <typename OnLink>
void walk_links(const Joints& joints, const ChildrenMap& children, std::string_view start, PathArena& arena,
                OnLink&& on_link) {
  std::vector<std::pair<std::string_view, std::size_t>> stack{{start, PathArena::kEmpty}};
  std::unordered_set<std::string_view> visited;
  while (!stack.empty()) {
    const auto [link, path] = stack.back();
    stack.pop_back();
    // Links are marked when taken off the stack, not when pushed. A link below two joints can thus
    // be stacked twice, and the entry that a depth-first walk reaches first supplies its path.
    if (!visited.insert(link).second) continue;
    const JointIndices* below = children.find(link);
    on_link(path, below == nullptr);
    if (below == nullptr) continue;
    // Pushed in reverse so the first joint in the list is popped first: for joints 4 and 7 the
    // stack gets 7, then 4, and the subtree of 4 is finished before 7.
    for (auto it = below->rbegin(); it != below->rend(); ++it) {
      stack.emplace_back(joints[*it].child, step(arena, joints, path, *it));
    }
  }
}

bool opens_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }
bool closes_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The side of a limb from its lower-cased link names: a side word anywhere,
// then a side letter between underscores, opening a name or closing it.
std::optional<std::string> side_of(const std::vector<std::string>& names) {
  using Test = bool (*)(std::string_view name, std::string_view token);
  const Test anywhere = [](std::string_view name, std::string_view token) {
    return name.find(token) != std::string_view::npos;
  };
  const Test opening = [](std::string_view name, std::string_view token) { return opens_with(name, token); };
  const Test closing = [](std::string_view name, std::string_view token) { return closes_with(name, token); };
  static const std::tuple<std::string_view, Test, const char*> kSides[] = {
      {"left", anywhere, "left"}, {"right", anywhere, "right"}, {"_l_", anywhere, "left"}, {"_r_", anywhere, "right"},
      {"l_", opening, "left"},    {"r_", opening, "right"},     {"_l", closing, "left"},   {"_r", closing, "right"}};
  // Tokens are the outer loop, so their order in the table outranks the position in the chain:
  // r_hip followed by left_foot gives left, since left is tried on both names first.
  for (const auto& [token, test, side] : kSides) {
    for (const auto& name : names) {
      if (test(name, token)) return std::string(side);
    }
  }
  return std::nullopt;
}

std::optional<std::string> limb_of(const std::vector<std::string>& names) {
  static const std::pair<std::string_view, const char*> kLimbs[] = {
      {"arm", "arm"},   {"leg", "leg"},  {"shoulder", "arm"}, {"hip", "leg"},
      {"elbow", "arm"}, {"knee", "leg"}, {"wrist", "arm"},    {"ankle", "leg"}};
  for (const auto& [token, limb] : kLimbs) {
    for (const auto& name : names) {
      if (name.find(token) != std::string::npos) return std::string(limb);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> chain_root(const Joints& joints) {
  if (joints.empty()) return std::nullopt;
  std::unordered_set<std::string_view> children;
  for (const auto& j : joints) children.insert(j.child);
  for (const auto& j : joints) {
    if (!children.count(j.parent)) return j.parent;
  }
  return joints.front().parent;
}

JointIndices longest_movable_chain(const Joints& joints) {
  const auto root = chain_root(joints);
  if (!root) return {};
  PathArena arena;
  std::size_t best = PathArena::kEmpty;
  walk_links(joints, ChildrenMap(joints), *root, arena, [&](std::size_t path, bool) {
    // Comparing lengths on nodes means no index list is built until the winner is known.
    if (arena.length(path) > arena.length(best)) best = path;
  });
  return arena.joints(best);
}

std::vector<JointIndices> all_leaf_chains(const Joints& joints) {
  const auto root = chain_root(joints);
  if (!root) return {};
  PathArena arena;
  std::vector<JointIndices> chains;
  walk_links(joints, ChildrenMap(joints), *root, arena, [&](std::size_t path, bool leaf) {
    if (leaf && path != PathArena::kEmpty) chains.push_back(arena.joints(path));
  });
  return chains;
}

std::vector<JointIndices> movable_limbs(const Joints& joints) {
  std::vector<JointIndices> chains = all_leaf_chains(joints);
  std::stable_sort(chains.begin(), chains.end(),
                   [](const JointIndices& a, const JointIndices& b) { return a.size() > b.size(); });
  std::vector<bool> claimed(joints.size(), false);
  std::vector<JointIndices> limbs;
  for (const auto& chain : chains) {
    // With chains 0 1 2 3, then 0 4 5, then 0 6, the limbs are 0 1 2 3 and 4 5; the last leaves
    // only 6 and is dropped without claiming it. A longest chain of one joint is dropped too, so
    // the result can be empty.
    JointIndices fresh;
    for (const std::size_t j : chain) {
      if (!claimed[j]) fresh.push_back(j);
    }
    if (fresh.size() < 2) continue;
    for (const std::size_t j : fresh) claimed[j] = true;
    limbs.push_back(std::move(fresh));
  }
  return limbs;
}

std::optional<std::string> limb_name(const Joints& joints, const JointIndices& chain) {
  std::vector<std::string> names;
  names.reserve(chain.size());
  // at throws std::out_of_range for an index outside the list; an empty chain has no names and
  // ends in nullopt.
  for (const std::size_t j : chain) names.push_back(util::py_lower(joints.at(j).child));
  const auto side = side_of(names);
  const auto limb = limb_of(names);
  if (side && limb) return *side + "_" + *limb;
  if (limb) return limb;
  if (side) return *side + "_arm";
  return std::nullopt;
}

bool is_gripper_link(const std::string& link_name) {
  const std::string lower = util::py_lower(link_name);
  for (const std::string_view token : {"gripper", "finger", "claw", "hand", "jaw"}) {
    if (lower.find(token) != std::string::npos) return true;
  }
  return false;
}

namespace {

JointIndices gripper_chain_below(const Joints& joints, const ChildrenMap& children, const JointIndices& arm_chain,
                                 const std::optional<std::string>& root) {
  std::vector<bool> in_arm(joints.size(), false);
  // at rejects an index outside the list here, which the unchecked joints[j] further down relies
  // on.
  for (const std::size_t j : arm_chain) in_arm.at(j) = true;
  std::vector<std::string_view> seeds;
  if (root && !root->empty()) seeds.push_back(*root);
  for (const std::size_t j : arm_chain) seeds.push_back(joints[j].child);

  PathArena arena;
  std::size_t best = PathArena::kEmpty;
  constexpr std::size_t kNoJoint = static_cast<std::size_t>(-1);
  for (const std::string_view seed : seeds) {
    // (joint stepped over, or none for the seed; the link it leads to; the
    // path past it). A joint is judged when its entry comes off the stack,
    // which is when a recursive walk would step over it.
    std::vector<std::tuple<std::size_t, std::string_view, std::size_t>> stack{{kNoJoint, seed, PathArena::kEmpty}};
    // Fresh for each seed, so a link met from one seed can be entered again from another. The
    // limb's joints are kept out by in_arm, not by this set.
    std::unordered_set<std::string_view> visited;
    while (!stack.empty()) {
      const auto [joint, link, path] = stack.back();
      stack.pop_back();
      if (!visited.insert(link).second) continue;
      // The last joint may be fixed, as only the path must hold a movable one: a movable roll
      // joint followed by a fixed hand gives a path of length 1. A gripper link reached through
      // fixed joints alone does not count.
      if (joint != kNoJoint && path != PathArena::kEmpty && arena.length(path) > arena.length(best) &&
          is_gripper_link(joints[joint].child)) {
        best = path;
      }
      const JointIndices* below = children.find(link);
      if (below == nullptr) continue;
      for (auto it = below->rbegin(); it != below->rend(); ++it) {
        if (!in_arm[*it]) stack.emplace_back(*it, joints[*it].child, step(arena, joints, path, *it));
      }
    }
  }
  return arena.joints(best);
}

}  // namespace

std::vector<JointIndices> gripper_chains(const Joints& joints, const std::vector<JointIndices>& arm_chains,
                                         const std::optional<std::string>& root) {
  const ChildrenMap children(joints);
  std::vector<JointIndices> out;
  out.reserve(arm_chains.size());
  // Results line up with arm_chains by index, an empty list standing for a limb without a gripper.
  // Limbs are searched independently, so two may report the same branch off the root.
  for (const JointIndices& arm : arm_chains) out.push_back(gripper_chain_below(joints, children, arm, root));
  return out;
}

}  // namespace vantorel::exporters
