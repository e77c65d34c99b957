#include "vantorel/cli/report.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "vantorel/cli/parser.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {

bool is_moving_kind(std::string_view kind) {
  return std::any_of(std::begin(MOVING_KINDS), std::end(MOVING_KINDS),
                     [&](const char* moving) { return kind == moving; });
}

void print_validation(const models::ConversionResult& result, std::ostream& out) {
  const auto& warnings = result.validation_warnings;
  if (warnings.empty()) {
    out << "  validation: clean\n";
    return;
  }
  out << "  validation (" << warnings.size() << " issue(s)):\n";
  for (const auto& warning : warnings) out << "    - " << warning << "\n";
}

void print_frame_and_names(const models::ConversionResult& result, std::ostream& out) {
  if (result.orientation && result.orientation->contains("summary")) {
    out << "  frame: " << util::py_str(result.orientation->at("summary")) << "\n";
  }
  if (result.renamed.empty()) return;
  out << "  renamed: " << result.renamed.size() << " part(s) (map in " << result.robot_name << ".names.json):\n";
  for (const Json& r : result.renamed) {
    out << "    " << util::py_str(r.value("from", Json(""))) << " -> " << util::py_str(r.value("to", Json(""))) << "\n";
  }
}

void print_joint_report(const std::vector<models::JointPrediction>& joints, const review::GateSummary& gate,
                        std::ostream& out) {
  std::set<std::pair<std::string, std::string>> flagged;
  for (const auto& decision : gate.review_decisions()) flagged.emplace(decision.parent, decision.child);
  const auto movable = std::count_if(joints.begin(), joints.end(), [](const models::JointPrediction& joint) {
    return is_moving_kind(models::to_string(joint.kind));
  });
  out << "  joints: " << joints.size() << " total, " << movable << " motorized\n";
  for (const auto& joint : joints) {
    const std::string_view kind = models::to_string(joint.kind);
    const bool moving = is_moving_kind(kind);
    std::string tag = "fixed";
    if (moving) tag = !joint.actuated ? "motor?" : (*joint.actuated ? "motor" : "passive");
    std::string line = std::string("    ") + (moving ? "*" : " ") + " " + joint.parent + " -> " + joint.child + "  [" +
                       std::string(kind) + ", " + tag + "]";
    if (moving && joint.axis) {
      const auto& axis = *joint.axis;
      line += " axis=(" + util::format_fixed(axis.x(), 2, true) + ", " + util::format_fixed(axis.y(), 2, true) + ", " +
              util::format_fixed(axis.z(), 2, true) + ")";
    }
    if (flagged.count({joint.parent, joint.child}) != 0) line += "  (needs review)";
    out << line << "\n";
  }
}

void print_hitl_review(const HitlReviewView& review, std::ostream& out) {
  out << "  robot: class=" << review.robot_cls << " source=" << review.robot_source << " drive=" << review.robot_drive
      << "\n";
  out << "  task: " << review.task_kind << " -- " << util::py_repr_str(review.task_success) << "\n";
  if (!review.notes.empty()) {
    out << "  field notes (" << review.notes.size() << "):\n";
    for (const auto& note : review.notes) out << "    [" << note.kind << "] " << note.field << ": " << note.note << "\n";
  }
  if (review.plan_preview) {
    const auto& plan = *review.plan_preview;
    out << "  StackPlan preview: navigation=" << (plan.navigation ? util::py_repr(*plan.navigation) : "None")
        << " localization=" << plan.localization.value_or("None") << "\n";
  }
  for (const auto& blocker : review.blockers) out << "  BLOCKER: " << blocker << "\n";
  out << "  -- review the plan above, then re-run with --plan <edited StackPlan JSON> to proceed.\n";
}

}  // namespace vantorel::cli
