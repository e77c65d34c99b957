/*
 * Moves loop joints and name pairs from raw part names onto the links that now hold those parts.
 * Both filters map each end through a table built from the parts, then drop what fell inside one
 * link, names no link, or is already joined. Joined links are compared in name_pair form, so a
 * joint matches whichever way it points.
 */
#include "vantorel/pipeline/derive_remap.h"

#include <set>
#include <unordered_set>

namespace vantorel::pipeline {
namespace {

// Returns a reference into the table or to `name` itself, so both must outlive the result.
const std::string& mapped(const std::unordered_map<std::string, std::string>& link_of, const std::string& name) {
  auto it = link_of.find(name);
  return it == link_of.end() ? name : it->second;
}

}  // namespace

std::unordered_map<std::string, std::string> link_of_names(const joints::Parts& parts) {
  std::unordered_map<std::string, std::string> link_of;
  for (const auto& part : parts) {
    link_of[part.mesh.name] = part.mesh.name;
    // Lookup takes one step and follows no chain: with A {a} before B {A, a}, a reaches B only
    // because B comes later and lists a itself.
    for (const auto& raw : part.mesh.merged_from) link_of[raw] = part.mesh.name;
  }
  return link_of;
}

joints::NamePairs remap_pairs(const joints::NamePairs& pairs, const joints::Parts& parts) {
  joints::NamePairs out;
  if (pairs.empty()) return out;
  const auto link_of = link_of_names(parts);
  for (const auto& [a, b] : pairs) {
    const auto& la = mapped(link_of, a);
    const auto& lb = mapped(link_of, b);
    if (la != lb) out.insert(joints::name_pair(la, lb));
  }
  return out;
}

std::vector<models::JointPrediction> remap_loop_joints(std::vector<models::JointPrediction>& loops,
                                                       const joints::Parts& parts,
                                                       const std::vector<models::JointPrediction>& tree_joints) {
  const auto survivor = link_of_names(parts);
  std::unordered_set<std::string> live;
  for (const auto& part : parts) live.insert(part.mesh.name);
  std::set<joints::NamePair> tree_pairs;
  for (const auto& j : tree_joints) tree_pairs.insert(joints::name_pair(j.parent, j.child));
  std::set<joints::NamePair> seen;
  std::vector<models::JointPrediction> out;
  for (auto& loop : loops) {
    if (loop.kind == models::JointKind::FIXED) continue;
    const std::string parent = mapped(survivor, loop.parent);
    const std::string child = mapped(survivor, loop.child);
    // An unknown name comes back from the lookup unchanged, so the live test is what stops it.
    if (parent == child || !live.count(parent) || !live.count(child)) continue;
    auto pair = joints::name_pair(parent, child);
    // The insert runs last, so a pair is claimed only by a kept candidate; a skipped fixed one
    // leaves it free for a later movable one.
    if (tree_pairs.count(pair) || !seen.insert(std::move(pair)).second) continue;
    loop.parent = parent;
    loop.child = child;
    loop.is_loop = true;
    out.push_back(loop);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> excluded_links(const joints::NamePairs& pairs,
                                                                const joints::Parts& parts,
                                                                const std::vector<models::JointPrediction>& tree_joints,
                                                                const std::vector<models::JointPrediction>& loops) {
  std::set<joints::NamePair> joined;
  // These ends are not mapped here: a joint still on raw names would not match, and its contact
  // would stay in the list.
  for (const auto& j : tree_joints) joined.insert(joints::name_pair(j.parent, j.child));
  for (const auto& j : loops) joined.insert(joints::name_pair(j.parent, j.child));
  std::unordered_set<std::string> live;
  for (const auto& part : parts) live.insert(part.mesh.name);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : remap_pairs(pairs, parts)) {
    if (joined.count(pair) || !live.count(pair.first) || !live.count(pair.second)) continue;
    out.push_back(pair);
  }
  return out;
}

}  // namespace vantorel::pipeline
