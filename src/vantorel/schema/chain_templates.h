#pragma once
// Serial chain templates: an archetype's roles in their listed order are the
// canonical kinematic chain of a serial robot. A chain that inference
// parented out of order (a star around a mid-body part, a chain rooted on the
// bulkiest part) is re-linked into that order by name tokens, conservatively.

#include <string>
#include <utility>
#include <vector>

#include "vantorel/schema/archetypes.h"

namespace vantorel::schema {

// Fewest matched roles on which the repair acts.
inline constexpr std::size_t MIN_CHAIN_ROLES = 3;
// Sources whose joints are never re-linked.
inline constexpr std::array<std::string_view, 3> CHAIN_PROTECTED = {"step:ap242", "onshape:", "human"};

// The canonical ordered role chain of an archetype.
struct ChainTemplate {
  std::string archetype_id;
  std::string topology;
  std::vector<RoleSpec> roles;  // in the archetype's order, unsorted
  bool is_serial() const { return topology == "serial"; }
};

ChainTemplate chain_template(const Archetype& archetype);

// (role, link name) pairs in template order: each role takes the first link
// (parents before children, joints in list order) with the most hits of its
// tokens that no earlier role took; roles without such a link are skipped.
// `parts` is not consulted.
std::vector<std::pair<RoleSpec, std::string>> match_chain(const Parts& parts, const Joints& joints,
                                                          const ChainTemplate& chain);

// True when the parent/child edges (a later joint with the same child
// replacing an earlier one) hold a directed cycle.
bool has_cycle(const Joints& joints);

// Re-parents role-matched movable, unprotected joints into the archetype's
// serial order; returns the joints and a report ("archetype", "applied",
// "relinked", "reason", and "chain" when applied). A re-link that would
// close a cycle is rolled back; only `parent` fields ever change.
std::pair<Joints, Json> repair_serial_topology(const Parts& parts, Joints joints, const Archetype& archetype,
                                               bool enabled = true);

}  // namespace vantorel::schema
