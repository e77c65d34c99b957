#pragma once
// The rooted joint tree: the joints of one assembly made a forest with one
// root per connected group of parts, every joint leading away from its root.
// A set that already is one connected tree is left exactly as it is, so a
// root chosen by earlier steps survives; anything else is rebuilt as a
// maximum-weight spanning forest in which movable, confident and coupled
// joints weigh most, so real degrees of freedom stay and the cut falls on
// rigid or doubtful joints. Every tie is broken by the order of the parts and
// joints given; the result depends on nothing else.

#include <string>
#include <vector>

#include "vantorel/models.h"

namespace vantorel::pipeline {

// The result of enforce_spanning_tree.
struct SpanningTree {
  // The tree joints: on the fast path the input joints in input order, else
  // component by component (in order of each component's first part),
  // breadth first from each root.
  std::vector<models::JointPrediction> tree;
  // Joints left out of the tree, each with is_loop set and its own
  // direction: first the losers of a duel between two joints on the same
  // pair of parts, in the order the duels were decided, then the joints that
  // would have closed a cycle, heaviest first.
  std::vector<models::JointPrediction> cut;
  // One message per joint dropped because it joins a part to itself or names
  // a part that does not exist.
  std::vector<std::string> warnings;
  // False when the joints already formed one connected tree and came back as
  // they were (save the dropped joints); true when the tree was rebuilt.
  bool rebuilt = false;
};

// The weight of a joint in the spanning forest: 2.0 when its kind is
// movable, plus its confidence (a NaN counts as 0), plus 0.5 when it mimics
// another joint. A fixed joint of confidence 1.0 weighs 1.0, a revolute of
// 0.6 weighs 2.6, a revolute follower of 0.3 weighs 2.8.
double tree_edge_weight(const models::JointPrediction& joint);

// Makes `joints` a rooted forest over the parts named by `parts` (their mesh
// names). Joints from a part to itself or naming a part that does not exist
// are dropped with a warning. When every part but one has exactly one parent,
// the remaining joints count one fewer than the part names and every part is
// reachable from the one root, the joints come back unchanged. Otherwise the
// heaviest joint of each pair of parts is kept, a maximum-weight forest is
// taken (Kruskal; equal weights in order of the pair's first appearance),
// each component is rooted at its part of highest forest degree (the first
// such part in `parts` on a tie) and its joints are turned away from the
// root, breadth first. Turning a joint round swaps its parent and child and
// negates and swaps its limits; a mimic follower is turned like any other
// joint and its multiplier changes sign, as does every follower's whose
// leader was turned, which is re-pointed at the leader's new child.
SpanningTree enforce_spanning_tree(const std::vector<models::AssemblyPart>& parts,
                                   std::vector<models::JointPrediction> joints);

// Re-hangs a tree from `new_root`: every joint on the path from the current
// root down to `new_root` is turned round as enforce_spanning_tree turns a
// joint (parent and child swapped, limits negated and swapped, a mimic
// multiplier negated), and every follower of a turned leader is re-pointed
// at the leader's new child with its multiplier negated. The list order and
// every other joint stay. Returns false, changing nothing, when `new_root`
// is already the root or no joint leads to it.
bool reroot_tree(std::vector<models::JointPrediction>& joints, const std::string& new_root);

}  // namespace vantorel::pipeline
