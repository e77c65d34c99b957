/*
 * A joint is demoted only if its kind, its child's name and its source all qualify; the name test
 * combines a pattern for structural words with a second one that vetoes it. Joints that fail any
 * test pass through unchanged and in order.
 */
#include "vantorel/joints/structural.h"

#include <array>

#include "vantorel/joints/demote.h"
#include "vantorel/util/regex.h"

namespace vantorel::joints {
namespace {

constexpr double kStructuralConfidence = 0.85;
constexpr std::array<std::string_view, 7> kInferredPrefixes = {"brep:coaxial", "brep:rigid", "geometric", "geom:",
                                                               "ml:",          "pattern:",   "corpus:"};

const util::Regex& structural_rx() {
  // Words without \b also match inside longer ones, as "rail" does in "guardrail"; the bounded
  // ones do not, so "airframe" is not a frame.
  static const util::Regex rx(
      "rail|pipe|tube|chain|hose|cable|\\bmast\\b|channel|girder|conduit|\\bduct\\b|\\bbeam\\b|cross[_ ]?member|"
      "\\bframe\\b|stringer|\\btie\\b",
      util::Regex::kIgnoreCase);
  return rx;
}

const util::Regex& keep_rx() {
  static const util::Regex rx("wheel|tyre|tire|caster|castor|roller|fork|tine|hinge|pivot", util::Regex::kIgnoreCase);
  return rx;
}

}  // namespace

bool is_rotary(models::JointKind kind) {
  return kind == models::JointKind::REVOLUTE || kind == models::JointKind::CONTINUOUS;
}

bool is_structural_member(std::string_view name) {
  // The veto wins when both patterns match: "chain wheel" contains "chain" but keeps its freedom
  // because of "wheel".
  return !name.empty() && structural_rx().contains(name) && !keep_rx().contains(name);
}

JointsAndNames demote_structural_members(const Parts& /*parts*/, Joints joints) {
  std::vector<std::string> demoted;
  for (auto& j : joints) {
    // Only the child's name is tested, so a part hinged to a pipe keeps its joint. A source
    // outside the listed prefixes also protects the joint, whatever the name.
    if (!is_rotary(j.kind) || !is_structural_member(j.child) || !starts_with_any(j.source, kInferredPrefixes)) {
      continue;
    }
    demote_to_fixed(j, "structural:fixed-member", kStructuralConfidence);
    // One entry is added per demoted joint, so a child of two such joints is listed twice.
    demoted.push_back(j.child);
  }
  return {std::move(joints), std::move(demoted)};
}

}  // namespace vantorel::joints
