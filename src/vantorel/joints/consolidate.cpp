#include "vantorel/joints/consolidate.h"

#include <array>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "vantorel/joints/demote.h"
#include "vantorel/joints/subassembly_gate.h"
#include "vantorel/util/parallel.h"

namespace vantorel::joints {
namespace {

// Sources whose fixed joints stand for a real rigid connection. Every other
// fixed joint ("geometric:fixed-default", structural members, sensor mounts)
// keeps its child as a link of its own, for review.
constexpr std::array<std::string_view, 10> kMergeableSources = {
    "fastener:",  "bearing:fixed-race",   "brep:press-fit", "step:ap242-fastened", "servo:",
    "collapse:",  "brep:rigid-contact",   "brep:multibolt-rigid", "schema:drone/", "group:"};

}  // namespace

namespace detail {

UnionFind::UnionFind(const std::vector<std::string>& names) {
  for (const auto& n : names) parent_.emplace(n, n);
}

const std::string& UnionFind::find(const std::string& x) {
  std::string root = x;
  for (const std::string* up = &parent_.at(root); *up != root; up = &parent_.at(root)) root = *up;
  // Every name on the walked path now points at the root directly.
  for (std::string cur = x; cur != root;) {
    std::string& up = parent_.at(cur);
    cur = std::exchange(up, root);
  }
  return parent_.find(root)->first;
}

void UnionFind::unite(const std::string& a, const std::string& b) {
  const std::string ra = find(a);
  const std::string rb = find(b);
  if (ra != rb) parent_.at(ra) = rb;
}

PartsAndJoints contract(Parts parts, const Joints& joints, UnionFind& uf) {
  // Groups by class root, ordered by their first member.
  std::unordered_map<std::string, std::size_t> group_of_root;
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of_part(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto [it, fresh] = group_of_root.emplace(uf.find(parts[i].mesh.name), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
    group_of_part[i] = it->second;
  }
  std::unordered_map<std::string, std::size_t> group_of_name;
  for (std::size_t i = 0; i < parts.size(); ++i) group_of_name[parts[i].mesh.name] = group_of_part[i];
  std::unordered_map<std::string, const std::string*> parent_joint;  // child -> parent of its last joint
  for (const auto& j : joints) parent_joint[j.child] = &j.parent;

  // The representative is the member through which the group hangs from the
  // rest of the tree.
  std::vector<std::size_t> rep(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    rep[g] = groups[g].front();
    for (const std::size_t m : groups[g]) {
      const auto pj = parent_joint.find(parts[m].mesh.name);
      const bool hangs_outside = pj == parent_joint.end() || !group_of_name.count(*pj->second) ||
                                 group_of_name.at(*pj->second) != g;
      if (hangs_outside) {
        rep[g] = m;
        break;
      }
    }
  }

  // Names first: a part kept alone is moved into its link below.
  std::vector<std::string> rep_name(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) rep_name[g] = parts[rep[g]].mesh.name;
  // Each link is built into its own slot on the shared pool: a group reads
  // only its own members, and the slots are read in group order.
  Parts new_parts = util::parallel_map<models::AssemblyPart>(groups.size(), [&](std::size_t g) -> models::AssemblyPart {
    if (groups[g].size() == 1) return std::move(parts[groups[g].front()]);
    std::vector<const models::AssemblyPart*> members{&parts[rep[g]]};
    for (const std::size_t m : groups[g]) {
      if (m != rep[g]) members.push_back(&parts[m]);
    }
    models::AssemblyPart link;
    link.mesh = merge_meshes(members, rep_name[g]);
    return link;
  });

  const auto mapped = [&](const std::string& name) -> const std::string& {
    const auto it = group_of_name.find(name);
    return it == group_of_name.end() ? name : rep_name[it->second];
  };
  Joints new_joints;
  std::set<std::pair<std::string, std::string>> kept;
  for (const auto& j : joints) {
    const std::string& parent = mapped(j.parent);
    const std::string& child = mapped(j.child);
    if (parent == child || !kept.emplace(parent, child).second) continue;
    models::JointPrediction out;
    out.parent = parent;
    out.child = child;
    out.kind = j.kind;
    out.axis = j.axis;
    out.origin_xyz = j.origin_xyz;
    out.origin_rpy = j.origin_rpy;
    out.limits = j.limits;
    // Where the limits came from travels with them: a datasheet range must
    // stay recognisable to the priors that run after the merge.
    out.limits_source = j.limits_source;
    out.actuated = j.actuated;
    out.confidence = j.confidence;
    out.source = j.source;
    out.mimic = j.mimic;
    new_joints.push_back(std::move(out));
  }
  return {std::move(new_parts), std::move(new_joints)};
}

}  // namespace detail

bool is_rigid_merge_joint(const models::JointPrediction& joint, const NameSet& protect_children) {
  if (joint.kind != models::JointKind::FIXED) return false;
  if (protect_children.count(joint.child)) return false;
  return starts_with_any(joint.source, kMergeableSources);
}

namespace {
std::vector<std::string> part_names(const Parts& parts) {
  std::vector<std::string> names;
  names.reserve(parts.size());
  for (const auto& p : parts) names.push_back(p.mesh.name);
  return names;
}
}  // namespace

PartsAndJoints consolidate_rigid_groups(Parts parts, Joints joints, const NameSet& protect_children) {
  if (parts.size() <= 1) return {std::move(parts), std::move(joints)};
  const auto names = part_names(parts);
  const std::unordered_set<std::string> known(names.begin(), names.end());
  detail::UnionFind uf(names);
  bool due = false;
  for (const auto& j : joints) {
    if (is_rigid_merge_joint(j, protect_children) && known.count(j.parent) && known.count(j.child)) {
      uf.unite(j.parent, j.child);
      due = true;
    }
  }
  if (!due) return {std::move(parts), std::move(joints)};
  return detail::contract(std::move(parts), joints, uf);
}

PartsAndJoints merge_into_links(Parts parts, const Joints& joints, const std::map<std::string, std::string>& link_of) {
  const auto names = part_names(parts);
  const std::unordered_set<std::string> known(names.begin(), names.end());
  detail::UnionFind uf(names);
  bool due = false;
  for (const auto& [body, link] : link_of) {
    if (body == link || !known.count(body) || !known.count(link)) continue;
    uf.unite(body, link);
    due = true;
  }
  if (!due) return {std::move(parts), joints};
  auto [links, rewired] = detail::contract(std::move(parts), joints, uf);
  // The class root is the link a body was merged into, where the contraction
  // may have named the link after the body it hangs by.
  for (auto& link : links) link.mesh.name = uf.find(link.mesh.name);
  for (auto& j : rewired) {
    j.parent = uf.find(j.parent);
    j.child = uf.find(j.child);
  }
  return {std::move(links), std::move(rewired)};
}

PartsAndJoints consolidate_subassemblies(Parts parts, Joints joints, const Joints* pre_gate_joints,
                                         double subassembly_gate_max_confidence, const NameSet& protect_children) {
  if (parts.size() <= 1) return {std::move(parts), std::move(joints)};
  const auto names = part_names(parts);
  const Joints& dof_source = pre_gate_joints ? *pre_gate_joints : joints;
  const auto by_group = gatable_groups(parts, &dof_source);
  const auto movable = internal_movable_pairs(parts, dof_source, subassembly_gate_max_confidence, protect_children);
  detail::UnionFind uf(names);
  bool merged = false;
  for (const auto& [key, members] : by_group) {
    const std::unordered_set<std::string> in_group(members.begin(), members.end());
    std::vector<std::string> group_names;
    for (const auto& n : names) {
      if (in_group.count(n)) group_names.push_back(n);
    }
    if (group_names.size() < 2) continue;
    bool has_dof = false;
    for (const auto& [a, b] : movable) {
      if (a != b && in_group.count(a) && in_group.count(b)) has_dof = true;
    }
    if (has_dof) continue;
    for (std::size_t i = 1; i < group_names.size(); ++i) uf.unite(group_names.front(), group_names[i]);
    merged = true;
  }
  if (!merged) return {std::move(parts), std::move(joints)};
  return detail::contract(std::move(parts), joints, uf);
}

}  // namespace vantorel::joints
