#pragma once
// The kinematic tree of an assembly as name maps, and the limb operations of
// structural role assignment: a limb root's subtree, depth below the root,
// the body a set of parts covers, an archetype's roles by structural group,
// and the hand-out of one group's roles along one limb.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

// Group name -> that group's role names, proximal first.
using RoleGroups = std::map<std::string, std::vector<std::string>>;
using NameIndex = std::map<std::string, std::size_t>;  // part name -> position in the part list
using RoleAssignment = std::map<std::string, std::string>;  // part name -> role

struct KinematicTree {
  // Parent name -> its joints' child names, one entry per joint, in joint order.
  std::map<std::string, std::vector<std::string>> children;
  // Child name -> parent name; the last joint naming a child wins.
  std::map<std::string, std::string> parent;
};

// The two maps from the joints' parent and child names (every joint counts).
KinematicTree kinematic_tree(const joints::Joints& joints);

// `root` first, then every name reachable from it once, depth-first
// pre-order, the last-listed child walked first. Cycles end the walk.
std::vector<std::string> descendants(const std::string& root,
                                     const std::map<std::string, std::vector<std::string>>& children);

// Parent links walked from `node` up to `root`; stops at a name without a
// parent or on coming back to a name already walked (0 when node is root).
int depth_from(const std::string& root, const std::string& node, const std::map<std::string, std::string>& parent);

// Diagonal (metres) of the world box of all vertices of the named parts;
// 0.0 for an empty chain, a name `idx` lacks or no vertices at all.
double span(const std::vector<std::string>& chain, const joints::Parts& parts, const NameIndex& idx);

// The archetype's roles with a non-empty group, each group's list stably
// sorted by order (absent counts as 0).
RoleGroups roles_by_group(const Archetype& archetype);

// Hands `roles` (proximal first) to the limb's largest parts by `vols`
// (stable, descending; as many as there are roles), ordered by depth below
// `root` (stable). A part that already has a role keeps it and its role goes
// to no one. Throws std::out_of_range, before touching `assigned`, when a
// chain name is missing from `idx` or its position lies outside `vols`.
void assign_limb(const std::vector<std::string>& chain, const std::vector<std::string>& roles, const NameIndex& idx,
                 const std::vector<double>& vols, const std::map<std::string, std::string>& parent,
                 const std::string& root, RoleAssignment& assigned);

}  // namespace vantorel::schema
