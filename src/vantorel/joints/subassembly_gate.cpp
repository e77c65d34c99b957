/*
 * Sorts parts into groups by assembly path and physical instance, then uses those groups to find
 * doubtful joints inside a sub-assembly and make them fixed. Both joint functions build the same
 * name-to-group index from the gatable groups and share one demotion test, so with equal
 * thresholds the pairs reported as movable agree with what the gate leaves movable. Demotion keeps
 * parent and child, so the grouping is the same before and after it.
 */
#include "vantorel/joints/subassembly_gate.h"

#include <array>
#include <map>
#include <set>
#include <string_view>

#include "vantorel/joints/demote.h"
#include "vantorel/joints/kind_guess.h"

namespace vantorel::joints {
namespace {

constexpr double kDominantGroupFraction = 0.6;
// Replaces the old confidence whatever it was: 0.3 rises to 0.7 and 0.8 falls to it.
constexpr double kDemotedConfidence = 0.7;
// A guess goes to a person as it is: demoting it would make it the silent
// fixed default it replaces.
constexpr std::array<std::string_view, 7> kKeepSourcePrefixes = {
    "library:", "onshape:", "step:ap242", "brep:servo-output", "brep:telescoping", "geom:wheel", "guess:"};

using ParentOf = std::map<std::string, std::string>;

// The first ancestor of `name` outside the group; a chain that reaches a root
// inside the group has none, one that loops stops at the first repeat.
std::optional<std::string> exit_ancestor(const std::string& name, const std::set<std::string>& members,
                                         const ParentOf& parent_of) {
  std::string cur = name;
  std::set<std::string> seen;
  // With c2 under c1 and c1 under X, where only c1 and c2 are members, the walk from c2 passes c1
  // and stops at X.
  while (members.count(cur) && !seen.count(cur)) {
    seen.insert(cur);
    const auto it = parent_of.find(cur);
    // At a root `cur` stays as it is, so the next check finds it in `seen` and the loop ends.
    if (it != parent_of.end()) cur = it->second;
  }
  if (!members.count(cur)) return cur;
  // Still inside the group, so the walk ended at a root or in a loop. A root has no entry and
  // gives nullopt; with a under b and b under a, a walk from a comes back to a and gives b.
  const auto it = parent_of.find(cur);
  return it == parent_of.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Groups by path first, in order of first appearance, and splits each group by exit point only
// when joints are given.
Groups leaf_groups(const Parts& parts, const Joints* joints) {
  Groups by_path;
  std::map<std::vector<std::string>, std::size_t> index;
  for (const auto& p : parts) {
    if (p.mesh.assembly_path.size() < 2) continue;
    // The index maps a path to its slot in `by_path`; `fresh` is true only for the first part with
    // that path.
    const auto [it, fresh] = index.emplace(p.mesh.assembly_path, by_path.size());
    if (fresh) by_path.push_back({GroupKey{p.mesh.assembly_path}, {}});
    by_path[it->second].second.push_back(p.mesh.name);
  }
  if (!joints) return by_path;
  ParentOf parent_of;
  // A child that occurs in several joints keeps the parent from the last one.
  for (const auto& j : *joints) parent_of[j.child] = j.parent;
  Groups out;
  for (const auto& [key, members] : by_path) {
    const std::set<std::string> member_set(members.begin(), members.end());
    // The bucket map is new for each path, so two paths with the same exit stay apart. Nullopt is
    // a key like any other: members of one path that reach different roots inside the group share
    // one bucket.
    std::map<std::optional<std::string>, std::size_t> bucket;
    for (const auto& m : members) {
      auto exit = exit_ancestor(m, member_set, parent_of);
      const auto [it, fresh] = bucket.emplace(exit, out.size());
      // The map took its own copy of `exit` above, so it can be moved into the key here.
      if (fresh) out.push_back({GroupKey{key.path, true, std::move(exit)}, {}});
      out[it->second].second.push_back(m);
    }
  }
  return out;
}

// A slide reading the evidence calibration voided was a doubtful reading
// before it was a guess: inside one assembly it is as rigid as the others.
bool is_confident_dof(const models::JointPrediction& j) {
  return starts_with_any(j.source, kKeepSourcePrefixes) && !j.source.starts_with(VOID_SLIDE_GUESS_SOURCE);
}

using GroupOf = std::map<std::string, std::size_t>;

GroupOf group_index(const Groups& groups) {
  GroupOf group_of;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // A name found in more than one group ends up with the last of them.
    for (const auto& name : groups[g].second) group_of[name] = g;
  }
  return group_of;
}

// False as soon as either end lies outside the gatable groups, which leaves joints between groups,
// or to ungrouped parts, alone.
bool same_group(const models::JointPrediction& j, const GroupOf& group_of) {
  const auto p = group_of.find(j.parent);
  if (p == group_of.end()) return false;
  const auto c = group_of.find(j.child);
  return c != group_of.end() && c->second == p->second;
}

bool would_demote_internal(const models::JointPrediction& j, const GroupOf& group_of, double max_confidence) {
  return j.kind != models::JointKind::FIXED && same_group(j, group_of) && !is_confident_dof(j) &&
         j.confidence < max_confidence;
}

}  // namespace

Groups gatable_groups(const Parts& parts, const Joints* joints) {
  Groups groups = leaf_groups(parts, joints);
  // This counts groups before the size filter. Of groups with 7 and 3 out of 10 parts, the larger
  // is dropped below and the other is still returned alone.
  if (groups.size() < 2) return {};
  // The base is all parts, including those whose path is too short to group: 10 parts give a limit
  // of 6.
  const double limit = kDominantGroupFraction * static_cast<double>(parts.size());
  Groups out;
  for (auto& g : groups) {
    // Names repeat only when parts do; the group is a set of names.
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (auto& n : g.second) {
      if (seen.insert(n).second) names.push_back(std::move(n));
    }
    // Size is measured after repeated names are removed, and a single name is dropped because it
    // can have no joint inside its group.
    if (names.size() >= 2 && static_cast<double>(names.size()) <= limit) out.push_back({g.first, std::move(names)});
  }
  return out;
}

NamePairs internal_movable_pairs(const Parts& parts, const Joints& joints, double max_confidence,
                                 const NameSet& protect_children) {
  const auto gatable = gatable_groups(parts, &joints);
  if (gatable.empty()) return {};
  const auto group_of = group_index(gatable);
  NamePairs pairs;
  for (const auto& j : joints) {
    // Protection is tested first because it overrides both skips below: a fixed or doubtful joint
    // still gives a pair if its child is protected.
    const bool is_protected = protect_children.count(j.child) > 0;
    if (j.kind == models::JointKind::FIXED && !is_protected) continue;
    if (!is_protected && would_demote_internal(j, group_of, max_confidence)) continue;
    if (same_group(j, group_of)) pairs.insert(name_pair(j.parent, j.child));
  }
  return pairs;
}

JointsAndCount gate_subassembly_internal_joints(const Parts& parts, Joints joints, double max_confidence) {
  const auto gatable = gatable_groups(parts, &joints);
  if (gatable.empty()) return {std::move(joints), 0};
  const auto group_of = group_index(gatable);
  int count = 0;
  for (auto& j : joints) {
    if (!would_demote_internal(j, group_of, max_confidence)) continue;
    // Starting from a default joint drops axis, limits, mimic and whatever else is not copied
    // below, so a field added to the type is reset too unless it is carried over here.
    models::JointPrediction demoted;
    // The strings can be moved out because `j` is overwritten as a whole below, and the group
    // index holds its own copies of the names.
    demoted.parent = std::move(j.parent);
    demoted.child = std::move(j.child);
    demoted.kind = models::JointKind::FIXED;
    demoted.origin_xyz = j.origin_xyz;
    demoted.confidence = kDemotedConfidence;
    demoted.source = "brep:rigid-contact";
    j = std::move(demoted);
    ++count;
  }
  return {std::move(joints), count};
}

}  // namespace vantorel::joints
