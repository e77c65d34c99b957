/*
 * Scores review rows against the gate decisions stored in the document and sorts them, and
 * separately picks the rows that can be accepted together. Both paths first build an index of
 * decisions by parent and child, then look each row up in it. The lookups return pointers into
 * that index, so it has to outlive their use. The document is only read.
 */
#include "vantorel/review/tools/queue.h"

#include <algorithm>

#include "vantorel/util/pytext.h"

namespace vantorel::review::tools {
namespace {

bool is_articulated(const std::string& kind) {
  return kind == "revolute" || kind == "continuous" || kind == "prismatic";
}

// A list entry of a decision, or an empty list for a missing or null key.
const Json& list_entry(const Json& decision, const char* key) {
  // Static because the function returns a reference; a local empty array would dangle. A value
  // that is present but not an array also ends up here.
  static const Json empty = Json::array();
  const auto it = decision.find(key);
  return it != decision.end() && it->is_array() ? *it : empty;
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

Json RankedJoint::to_dict() const {
  return Json{{"parent", parent},
              {"child", child},
              {"kind", kind},
              {"confidence", util::py_round(confidence, 4)},
              {"priority", util::py_round(priority, 4)},
              {"reasons", reasons}};
}

GateIndex gate_index(const ReviewDocument& doc) {
  GateIndex index;
  if (!doc.gate_summary.is_object()) return index;
  for (const Json& decision : list_entry(doc.gate_summary, "decisions")) {
    if (!decision.is_object()) continue;
    const auto parent = decision.find("parent");
    const auto child = decision.find("child");
    if (parent == decision.end() || child == decision.end() || !parent->is_string() || !child->is_string()) continue;
    // emplace does not overwrite an existing key, which is what makes the first of several
    // decisions for a joint count.
    index.emplace(std::make_pair(parent->get<std::string>(), child->get<std::string>()), decision);
  }
  return index;
}

const Json* find_decision(const GateIndex& index, const std::string& parent, const std::string& child) {
  const auto it = index.find({parent, child});
  return it == index.end() ? nullptr : &it->second;
}

std::pair<double, std::vector<std::string>> priority(const JointReview& row, const Json* decision) {
  // Not clamped: a confidence of 1.5 gives -0.5 and sorts below a certain row.
  double score = 1.0 - row.confidence;
  std::vector<std::string> reasons;
  // A null or empty decision adds nothing, leaving only the confidence and kind terms.
  if (decision != nullptr && decision->is_object() && !decision->empty()) {
    const Json& gate_reasons = list_entry(*decision, "reasons");
    const auto status = decision->find("status");
    if (status != decision->end() && *status == "review") {
      score += 1.0;
      for (const Json& r : gate_reasons) reasons.push_back(text_of(r));
    }
    const Json& needs = list_entry(*decision, "needs_input");
    score += 0.3 * static_cast<double>(needs.size());
    for (const Json& item : needs) reasons.push_back("needs " + text_of(item));
    // Checked outside the status test, so an "auto" decision with a "sim:" reason still gains 1.0,
    // though its reasons are not listed. Two such reasons add 1.0, not 2.0.
    const bool sim = std::any_of(gate_reasons.begin(), gate_reasons.end(),
                                 [](const Json& r) { return text_of(r).starts_with("sim:"); });
    if (sim) score += 1.0;
  }
  if (is_articulated(row.kind)) score += 0.2;
  return {score, reasons};
}

std::vector<RankedJoint> rank_queue(const ReviewDocument& doc) {
  const GateIndex index = gate_index(doc);
  std::vector<RankedJoint> ranked;
  ranked.reserve(doc.joints.size());
  for (const JointReview& row : doc.joints) {
    auto [score, reasons] = priority(row, find_decision(index, row.parent, row.child));
    ranked.push_back({row.parent, row.child, row.kind, row.confidence, score, std::move(reasons)});
  }
  // UTF-8 byte order is code-point order, so plain string comparison serves.
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedJoint& a, const RankedJoint& b) {
    // Compares the unrounded scores; rounding to 4 places happens only in to_dict, so rows that
    // print alike may still be ordered by a smaller difference.
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.confidence != b.confidence) return a.confidence < b.confidence;
    return a.child < b.child;
  });
  return ranked;
}

std::vector<std::string> auto_accept_children(const ReviewDocument& doc) {
  const GateIndex index = gate_index(doc);
  std::vector<std::string> children;
  for (const JointReview& row : doc.joints) {
    const Json* decision = find_decision(index, row.parent, row.child);
    // A row without a decision is never accepted in bulk, however high its confidence.
    if (decision == nullptr || decision->empty()) continue;
    const auto status = decision->find("status");
    if (status == decision->end() || *status != "auto") continue;
    // An "auto" status is not enough while the gate still lists a needed input such as limits.
    if (!list_entry(*decision, "needs_input").empty()) continue;
    children.push_back(row.child);
  }
  return children;
}

}  // namespace vantorel::review::tools
