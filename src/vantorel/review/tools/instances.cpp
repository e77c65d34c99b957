/*
 * Reduces child names to a base name by peeling suffixes, then uses equal bases to list groups and
 * to carry one row's settings to its siblings. Grouping and propagation both go through
 * instance_base, so they agree on who is a sibling.
 */
#include "vantorel/review/tools/instances.h"

#include <algorithm>
#include <map>

#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"

namespace vantorel::review::tools {
namespace {

const util::Regex& suffix_rx() {
  static const util::Regex rx(R"((?:[ _\-]*\(?\d+\)?|[ _\-](?:l|r|left|right|lh|rh))$)", util::Regex::kIgnoreCase);
  return rx;
}

}  // namespace

std::string instance_base(std::string_view name) {
  std::string current(name);
  std::string previous;
  bool first = true;
  // Peels one suffix per pass until a pass changes nothing: "arm_left_2" becomes "arm_left", then
  // "arm".
  while (first || current != previous) {
    first = false;
    previous = current;
    const std::string stripped = suffix_rx().sub("", current);
    current = std::string(util::py_strip(stripped));
  }
  // "123" peels to nothing, so the full name stands.
  return current.empty() ? std::string(name) : current;
}

InstanceGroups instance_groups(const ReviewDocument& doc) {
  InstanceGroups all;
  // Holds indices, which stay valid when `all` reallocates as it grows.
  std::map<std::string, std::size_t> slot;  // base name -> its entry in `all`
  for (const JointReview& row : doc.joints) {
    std::string base = instance_base(row.child);
    const auto [it, fresh] = slot.emplace(base, all.size());
    if (fresh) {
      all.emplace_back(std::move(base), std::vector<std::string>{row.child});
    } else {
      all[it->second].second.push_back(row.child);
    }
  }
  InstanceGroups groups;
  for (auto& g : all) {
    if (g.second.size() > 1) groups.push_back(std::move(g));
  }
  return groups;
}

Json to_json(const InstanceGroups& groups) {
  Json out = Json::object();
  for (const auto& [base, children] : groups) out[base] = children;
  return out;
}

int propagate_to_instances(ReviewDocument& doc, std::string_view source_child) {
  // Searching from the back makes the last duplicate win.
  const auto source_it = std::find_if(doc.joints.rbegin(), doc.joints.rend(),
                                      [&](const JointReview& r) { return r.child == source_child; });
  if (source_it == doc.joints.rend()) return 0;
  const JointReview source = *source_it;
  const std::string base = instance_base(source_child);
  int siblings = 0;
  for (JointReview& row : doc.joints) {
    // Rows sharing the source's own name, earlier duplicates included, are neither written nor
    // counted.
    if (row.child == source_child || instance_base(row.child) != base) continue;
    row.kind = source.kind;
    row.axis = source.axis;
    row.limits = source.limits;
    row.actuated = source.actuated;
    ++siblings;
  }
  return siblings;
}

}  // namespace vantorel::review::tools
