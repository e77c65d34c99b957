/*
 * Condenses a parsed URDF and its joint list into one Signature. The joint kinds are tallied first
 * and the DOF counts read back from that tally; the words of the repository, link and child names
 * then meet in one sorted set. The class is voted on with the whole set, and only afterwards is
 * the set cut to kMaxTokens.
 */
#include "vantorel/retrieval/signature.h"

#include <algorithm>
#include <set>

#include "vantorel/joints/semantic_prior_table.h"
#include "vantorel/retrieval/joint_class.h"

namespace vantorel::retrieval {
namespace {

using models::JointKind;

bool is_generic(const std::string& token) { return std::find(GENERIC.begin(), GENERIC.end(), token) != GENERIC.end(); }

void add_tokens(std::set<std::string>& tokens, std::string_view name) {
  for (std::string& token : joints::tokenize(name)) {
    if (!is_generic(token)) tokens.insert(std::move(token));
  }
}

}  // namespace

Signature signature(const xml::Element& root, const std::vector<models::JointPrediction>& joints,
                    const std::string& repo) {
  Signature s;
  s.type_hist = Json::object();
  for (const auto& j : joints) {
    const std::string kind(models::to_string(j.kind));
    s.type_hist[kind] = s.type_hist.value(kind, 0) + 1;
  }
  // A kind that no joint has is absent from the histogram and reads as 0, so all four DOF entries
  // exist even for a robot without joints.
  const auto count = [&](JointKind kind) { return s.type_hist.value(std::string(models::to_string(kind)), 0); };
  const int revolute = count(JointKind::REVOLUTE), prismatic = count(JointKind::PRISMATIC);
  const int continuous = count(JointKind::CONTINUOUS);
  s.dof = Json{{"movable", revolute + prismatic + continuous},
               {"revolute", revolute},
               {"prismatic", prismatic},
               {"continuous", continuous}};

  // std::set keeps them distinct in ascending byte order, which is code
  // point order for UTF-8.
  std::set<std::string> tokens;
  add_tokens(tokens, repo);
  std::vector<std::string> link_names;
  for (const xml::Element& el : root.children) {
    // Only a missing name attribute skips a link; an empty name still joins link_names but yields
    // no token.
    const std::string* name = el.tag == "link" ? el.get("name") : nullptr;
    if (name == nullptr) continue;
    add_tokens(tokens, *name);
    link_names.push_back(*name);
  }
  for (const auto& j : joints) add_tokens(tokens, j.child);
  const std::vector<std::string> all(tokens.begin(), tokens.end());
  s.robot_class = class_from_joints(joint_edges(joints), link_names, all);
  s.tokens.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kMaxTokens)));
  return s;
}

}  // namespace vantorel::retrieval
