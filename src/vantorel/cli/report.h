#pragma once
// The console printers the conversion commands share: the validation block of
// a finished conversion and the joint list with the gate's review marks.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/models.h"
#include "vantorel/review/gate.h"

namespace vantorel::cli {

// True for the kind texts in MOVING_KINDS.
bool is_moving_kind(std::string_view kind);

// "  validation (<n> issue(s)):" and one "    - <warning>" per warning, or
// "  validation: clean". With `fold_joins`, as a console shows them: the
// warnings that groups of parts touching nowhere were joined folded into
// the first (fold_group_joins), the count still of every warning.
void print_validation(const models::ConversionResult& result, std::ostream& out, bool fold_joins = false);

// The warnings that groups of parts touching nowhere were joined, one a
// join, folded into the first of them, which counts them all: a scene of
// hundreds of loose parts would otherwise push every other warning off the
// screen. The report keeps each. Returns how many went into the first.
std::size_t fold_group_joins(std::vector<std::string>& warnings);

// "  frame: <summary>" when the result records how the input was placed
// ("turned 90° about X to put +Z up (...)"), and "  renamed: <n> part(s):"
// with one "    <from> -> <to>" per renamed part.
void print_frame_and_names(const models::ConversionResult& result, std::ostream& out);

// "  joints: <total> total, <movable> movable (<m> motorized, <p> passive,
// <u> unconfirmed)" (the parts that are not 0; no brackets without movable
// joints), counted as the tags say, then one line per joint:
// "    <mark> <parent> -> <child>  [<kind>, <tag>]", the axis of a movable
// joint in signed two-decimal form, "  (needs review)" for the joints whose
// geometry the gate sends to review and "  (needs <what>)" ("limits",
// "intent" or both) for the auto-accepted ones that still lack them. With
// `with_reasons`, each joint says what decided it ("  from <source>", with
// the learned model files that answered it in brackets) and a joint sent to
// review says why ("  (needs review: <the gate's reasons,
// joined by "; ">)"), so a report lists each joint once.
void print_joint_report(const std::vector<models::JointPrediction>& joints, const review::GateSummary& gate,
                        std::ostream& out, bool with_reasons = false);

// One line per decision the gate leaves to a person, in joint order:
// "    - <parent> -> <child> (<kind>, conf <confidence, two decimals>): <the
// gate's reasons, then "needs <input>" per needed input, joined by "; ">".
void print_review_decisions(const review::GateSummary& gate, std::ostream& out);

// What the human-approval printer reads of a ROS 2 workflow review: the
// proposed mission's robot and task, the intake's field notes, the stack-plan
// preview and the blockers. The workflow fills it from its own records.
struct HitlReviewView {
  std::string robot_cls = "unknown";
  std::string robot_source = "describe";
  std::string robot_drive = "none";
  std::string task_kind = "goto";
  std::string task_success = "";
  struct FieldNote {
    std::string kind;  // "inferred", "ambiguous" or "conflict"
    std::string field;
    std::string note;
  };
  std::vector<FieldNote> notes = {};
  struct PlanPreview {
    std::optional<Json> navigation = std::nullopt;  // a map
    std::optional<std::string> localization = std::nullopt;
  };
  std::optional<PlanPreview> plan_preview = std::nullopt;
  std::vector<std::string> blockers = {};
};

// The human-approval bundle: robot and task lines (the success predicate
// quoted as Python's repr quotes it), the field notes, the plan preview
// (absent values print as None), the blockers and the closing instruction.
void print_hitl_review(const HitlReviewView& review, std::ostream& out);

}  // namespace vantorel::cli
