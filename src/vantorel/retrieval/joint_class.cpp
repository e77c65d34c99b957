/*
 * Picks a robot's class from the shape of its joint tree, letting its words choose only among the
 * classes that shape allows. tree_shape reduces joints and links to counts and chain lengths,
 * allowed_classes turns those into a short list with a fallback, and class_from_joints lets the
 * lexical votes decide within it. joint_edges brings predicted joints into the form this path
 * takes.
 */
#include "vantorel/retrieval/joint_class.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/parts/wheels.h"
#include "vantorel/retrieval/families.h"
#include "vantorel/schema/classify.h"

namespace vantorel::retrieval {
namespace {

// Any other type counts as rigid: the walk passes through it and it adds nothing to run or depth.
bool moves(const std::string& type) { return type == "revolute" || type == "continuous" || type == "prismatic"; }

bool is_rotor_link(std::string_view name) {
  for (const std::string& token : joints::tokenize(name)) {
    if (std::find(ROTOR_TOKENS.begin(), ROTOR_TOKENS.end(), token) != ROTOR_TOKENS.end()) return true;
  }
  return false;
}

// Links by name to the joints that hang from them.
using Children = std::map<std::string, std::vector<const JointEdge*>>;

// The movable joints the body of `link` carries: the body is `link` and every
// link fixed below it. Each link is taken once over the whole walk.
std::vector<const JointEdge*> body_movable_joints(const std::string& link, const Children& children,
                                                  std::set<std::string>& seen) {
  std::vector<const JointEdge*> out;
  std::vector<std::string> stack = {link};
  while (!stack.empty()) {
    const std::string at = std::move(stack.back());
    stack.pop_back();
    // `seen` is shared by all bodies of one tree_shape call, so loops end and a link reached twice
    // is expanded once.
    if (!seen.insert(at).second) continue;
    const auto it = children.find(at);
    if (it == children.end()) continue;
    // A movable joint ends the body; its child is left for the caller to walk as the next body.
    for (const JointEdge* j : it->second) {
      if (moves(j->type)) {
        out.push_back(j);
      } else {
        stack.push_back(j->child);
      }
    }
  }
  return out;
}

struct Walk {
  std::string link;
  int run;    // movable joints since the last branching body
  int depth;  // movable joints since the root
};

// The classes a tree allows and the one it gives when the vote names none
// of them.
struct Allowed {
  std::vector<std::string_view> classes;
  std::string_view fallback;
};

// The first matching rule wins, so the order matters: a humanoid with four long limbs would also
// meet the quadruped rule below it.
Allowed allowed_classes(const TreeShape& s) {
  const auto count_at_least = [&](int length) {
    return static_cast<int>(std::count_if(s.branches.begin(), s.branches.end(), [&](int b) { return b >= length; }));
  };
  if (s.movable == 0) return {{"drone", "gripper", "other"}, s.rotor_links >= 3 ? "drone" : "other"};
  // Wheels must be at least half of the movable joints: 4 wheels under a 6-joint arm fail (6 > 4)
  // and reach the depth rule, which gives an arm.
  if (s.wheel_joints >= 2 && s.movable - s.wheel_joints <= s.wheel_joints) return {{"wheeled"}, "wheeled"};
  if (s.rotor_joints >= 3 && s.movable - s.rotor_joints <= 2) return {{"drone"}, "drone"};
  if (s.depth >= 3 && s.movable - s.depth <= s.depth) {
    return s.depth <= 9 ? Allowed{{"arm", "leg"}, "arm"} : Allowed{{"other", "arm"}, "other"};
  }
  if (count_at_least(5) >= 2 && s.movable >= 12) return {{"humanoid", "quadruped"}, "humanoid"};
  // Four legs of 3 joints give branches {3, 3, 3, 3}, 12 movable and depth 3; the depth rule fails
  // as 9 > 3, and this one matches.
  if (count_at_least(2) >= 4 && s.movable >= 8) return {{"quadruped", "gripper"}, "quadruped"};
  if (!s.branched && s.depth <= 2) return {{"other", "gripper"}, "other"};
  return {{"gripper", "other"}, s.depth <= 4 ? "gripper" : "other"};
}

}  // namespace

TreeShape tree_shape(const std::vector<JointEdge>& joints, const std::vector<std::string>& links) {
  TreeShape shape;
  Children children;
  std::set<std::string> is_child;
  std::vector<std::string> names;
  std::set<std::string> named;
  const auto name = [&](const std::string& link) {
    if (named.insert(link).second) names.push_back(link);
  };
  for (const std::string& link : links) name(link);
  for (const JointEdge& j : joints) {
    children[j.parent].push_back(&j);
    is_child.insert(j.child);
    name(j.parent);
    name(j.child);
    if (!moves(j.type)) continue;
    ++shape.movable;
    if ((j.type == "continuous" || j.type == "revolute") && parts::is_wheel_name(j.child)) ++shape.wheel_joints;
    if (is_rotor_link(j.child)) ++shape.rotor_joints;
  }
  // Counts fixed rotors too, which is how a model with no movable joint can still come out as a
  // drone.
  for (const std::string& link : names) shape.rotor_links += is_rotor_link(link) ? 1 : 0;

  std::vector<std::string> roots;
  for (const std::string& link : names) {
    if (is_child.count(link) == 0) roots.push_back(link);
  }
  if (roots.empty() && !names.empty()) roots.push_back(names.front());  // a loop with no root
  std::set<std::string> seen;
  std::vector<Walk> stack;
  // Pushed in reverse so that the first root is popped first.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 0, 0});
  while (!stack.empty()) {
    const Walk at = std::move(stack.back());
    stack.pop_back();
    if (seen.count(at.link) != 0) continue;
    const std::vector<const JointEdge*> next = body_movable_joints(at.link, children, seen);
    if (next.empty()) {
      // A run of 0 is a root without movable joints, such as a lone link, and is no branch.
      if (at.run > 0) shape.branches.push_back(at.run);
      shape.depth = std::max(shape.depth, at.depth);
      continue;
    }
    if (next.size() > 1) shape.branched = true;
    // Only the run that reaches a leaf is recorded. Six joints in a row that end in two finger
    // joints give branches {1, 1} and depth 7; the 6 is dropped at the fork.
    const int run = next.size() == 1 ? at.run + 1 : 1;
    for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back({(*it)->child, run, at.depth + 1});
  }
  std::sort(shape.branches.begin(), shape.branches.end(), std::greater<>());
  return shape;
}

std::string class_from_joints(const std::vector<JointEdge>& joints, const std::vector<std::string>& links,
                              const std::vector<std::string>& tokens) {
  const Allowed allowed = allowed_classes(tree_shape(joints, links));
  const auto rank = [](std::string_view label) {
    return std::find(schema::CLASS_PRIORITY.begin(), schema::CLASS_PRIORITY.end(), label) -
           schema::CLASS_PRIORITY.begin();
  };
  // The tree's own class wins a tie: words that merely match as often ("handle"
  // holds "hand") do not outvote the shape.
  const schema::ClassVotes votes = schema::lexical_scores(tokens);
  const auto hits_of = [&](std::string_view label) {
    const auto it = std::find_if(votes.begin(), votes.end(), [&](const auto& v) { return v.first == label; });
    return it == votes.end() ? 0 : it->second;
  };
  std::string_view best = allowed.fallback;
  int best_hits = hits_of(best);
  for (const std::string_view label : allowed.classes) {
    const int hits = hits_of(label);
    // With fallback "arm", one hit each for arm and leg keeps "arm", and two for leg give "leg".
    // Rank settles only ties between labels that both beat the fallback, such as drone and gripper
    // at 1 with "other" at 0.
    if (hits > best_hits || (hits == best_hits && hits > hits_of(allowed.fallback) && rank(label) < rank(best))) {
      best = label;
      best_hits = hits;
    }
  }
  return std::string(best);
}

// moves() compares the type text made here, so a kind spelled differently from its three names
// would count as rigid.
std::vector<JointEdge> joint_edges(const std::vector<models::JointPrediction>& joints) {
  std::vector<JointEdge> out;
  out.reserve(joints.size());
  for (const auto& j : joints) out.push_back({std::string(models::to_string(j.kind)), j.parent, j.child});
  return out;
}

}  // namespace vantorel::retrieval
