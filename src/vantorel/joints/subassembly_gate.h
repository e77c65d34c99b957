#pragma once
// The sub-assembly gate: doubtful hinges inside one physical instance of a
// leaf sub-assembly (of a STEP product structure, or of the node tree a
// scene file nests its meshes in) are taken for rigid contacts, so that
// consolidation fuses the sub-assembly into one link. It acts only when the
// leaf groups really partition the model: at least two groups, each holding
// at most 0.6 of all parts. A scene whose meshes all hang from its root
// gives no group.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/joints/results.h"

namespace vantorel::joints {

inline constexpr double DEFAULT_GATE_MAX_CONFIDENCE = 0.84;

// A group: the whole assembly path (two entries or more) of its members and,
// when joints were given, the exit point through which the instance hangs
// from the rest of the model (nullopt: none, the chain reaches a root).
struct GroupKey {
  std::vector<std::string> path;
  bool instanced = false;
  std::optional<std::string> exit = std::nullopt;
  bool operator==(const GroupKey&) const = default;
  auto operator<=>(const GroupKey&) const = default;
};

// Ordered groups, each with its member names in part order.
using Groups = std::vector<std::pair<GroupKey, std::vector<std::string>>>;

// The fusable leaf groups; empty when fewer than two leaf groups exist. With
// `joints` each path group is split into physical instances by exit point.
Groups gatable_groups(const Parts& parts, const Joints* joints = nullptr);

// The unordered {parent, child} pairs of the joints inside one gatable group
// that still count as movable: a movable joint the gate would not demote at
// `max_confidence`, or any joint whose child is protected (kept out of every
// merge, whatever its joint reads).
NamePairs internal_movable_pairs(const Parts& parts, const Joints& joints,
                                 double max_confidence = DEFAULT_GATE_MAX_CONFIDENCE,
                                 const NameSet& protect_children = {});

// A movable joint between members of a gatable group, below `max_confidence`
// and not from a confident source (library, Onshape or STEP mates, servo
// outputs, telescoping pairs, wheels), is replaced in the returned list by a
// new fixed joint ("brep:rigid-contact", confidence 0.7) with the same parent,
// child and origin and every other field at its default; returns the list and
// the number replaced. Nothing gatable: the input list and 0.
JointsAndCount gate_subassembly_internal_joints(const Parts& parts, Joints joints,
                                                double max_confidence = DEFAULT_GATE_MAX_CONFIDENCE);

}  // namespace vantorel::joints
