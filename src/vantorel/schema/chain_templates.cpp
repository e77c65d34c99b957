#include "vantorel/schema/chain_templates.h"

#include <map>
#include <set>

#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/schema/apply.h"

namespace vantorel::schema {
ChainTemplate chain_template(const Archetype& archetype) {
  return ChainTemplate{archetype.id, archetype.topology, archetype.roles};
}

std::vector<std::pair<RoleSpec, std::string>> match_chain(const Parts& /*parts*/, const Joints& joints,
                                                          const ChainTemplate& chain) {
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  for (const auto& joint : joints) {
    for (const std::string* name : {&joint.parent, &joint.child}) {
      if (!name->empty() && seen.insert(*name).second) candidates.push_back(*name);
    }
  }
  std::vector<std::set<std::string>> tokens;
  tokens.reserve(candidates.size());
  for (const std::string& name : candidates) tokens.push_back(role_name_tokens(name));

  std::vector<bool> taken(candidates.size(), false);
  std::vector<std::pair<RoleSpec, std::string>> matched;
  for (const RoleSpec& role : chain.roles) {
    std::optional<std::size_t> best;
    int best_score = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (taken[i]) continue;
      int score = 0;
      for (const std::string& token : role.tokens) score += tokens[i].contains(token) ? 1 : 0;
      // The same test assign_role makes for a single role, on tokens already in hand.
      if (score >= MIN_ROLE_TOKENS && score > best_score) {
        best = i;
        best_score = score;
      }
    }
    if (best) {
      taken[*best] = true;
      matched.emplace_back(role, candidates[*best]);
    }
  }
  return matched;
}

bool has_cycle(const Joints& joints) {
  std::vector<std::string> order;
  std::map<std::string, std::string> parent_of;
  for (const auto& joint : joints) {
    if (!parent_of.contains(joint.child)) order.push_back(joint.child);
    parent_of[joint.child] = joint.parent;
  }
  for (const std::string& start : order) {
    std::set<std::string> visited;
    std::string current = start;
    while (true) {
      const auto it = parent_of.find(current);
      if (it == parent_of.end()) break;
      if (!visited.insert(current).second) return true;
      current = it->second;
    }
  }
  return false;
}

std::pair<Joints, Json> repair_serial_topology(const Parts& parts, Joints joints, const Archetype& archetype,
                                               bool enabled) {
  Json report = {{"archetype", archetype.id}, {"applied", false}, {"relinked", Json::array()}, {"reason", ""}};
  const auto finish = [&](std::string reason) {
    report["reason"] = std::move(reason);
    return std::pair{std::move(joints), std::move(report)};
  };
  if (!enabled) return finish("disabled");
  const ChainTemplate chain = chain_template(archetype);
  if (!chain.is_serial()) return finish("archetype topology '" + chain.topology + "' is not serial");
  const auto matched = match_chain(parts, joints, chain);
  if (matched.size() < MIN_CHAIN_ROLES) {
    return finish("only " + std::to_string(matched.size()) + " roles matched (< " + std::to_string(MIN_CHAIN_ROLES) +
                  ")");
  }
  std::map<std::string, std::size_t> by_child;  // the last joint of each child
  for (std::size_t i = 0; i < joints.size(); ++i) by_child[joints[i].child] = i;

  Json relinked = Json::array();
  std::vector<std::size_t> changed;
  for (std::size_t i = 1; i < matched.size(); ++i) {
    const std::string& child = matched[i].second;
    const std::string& wanted = matched[i - 1].second;
    const auto it = by_child.find(child);
    if (it == by_child.end()) continue;
    auto& joint = joints[it->second];
    if (!joints::is_movable(joint.kind) || joint.parent == wanted || joints::has_prefix_in(joint.source, CHAIN_PROTECTED)) {
      continue;
    }
    relinked.push_back(Json{{"child", child}, {"from", joint.parent}, {"to", wanted}, {"role", matched[i].first.role}});
    joint.parent = wanted;
    changed.push_back(it->second);
  }
  if (changed.empty()) return finish("inferred chain already matches the template");
  if (has_cycle(joints)) {
    for (std::size_t k = 0; k < changed.size(); ++k) joints[changed[k]].parent = relinked[k]["from"].get<std::string>();
    return finish("rollback: re-link would have created a cycle");
  }
  report["applied"] = true;
  report["relinked"] = std::move(relinked);
  Json links = Json::array();
  for (const auto& [role, link] : matched) links.push_back(Json{{"role", role.role}, {"link", link}});
  report["chain"] = std::move(links);
  return std::pair{std::move(joints), std::move(report)};
}

}  // namespace vantorel::schema
