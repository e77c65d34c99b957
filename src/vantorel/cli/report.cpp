/*
 * Writes finished conversion, joint and approval data as indented console text to the stream the
 * caller passes. The printers decide nothing about a joint: they read the conversion result and
 * the gate's decisions and put them into words. The joint report matches the two by parent and
 * child name, and its totals and its tags are worked out from the same fields so that they agree.
 * Folding repeated warnings works on a copy, which leaves the result's own list complete.
 */
#include "vantorel/cli/report.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "vantorel/cli/parser.h"
#include "vantorel/pipeline/derive.h"
#include "vantorel/pipeline/learned_answers.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::cli {

// Compares the text, not the pointers, and the case has to match.
bool is_moving_kind(std::string_view kind) {
  return std::any_of(std::begin(MOVING_KINDS), std::end(MOVING_KINDS),
                     [&](const char* moving) { return kind == moving; });
}

// Later joins are removed and the other warnings keep their order. For a, join 1, b, join 2, join
// 3 the list becomes a, join 1, b, the return value is 2 and the text of join 1 says "3 times". A
// single join stays as it was, with 0 returned.
std::size_t fold_group_joins(std::vector<std::string>& warnings) {
  constexpr std::string_view kWarning = "[WARNING] ";
  const auto is_join = [&](const std::string& line) {
    return line.starts_with(kWarning) && line.substr(kWarning.size()).starts_with(pipeline::GROUP_JOIN_NOTE_HEAD);
  };
  const auto first = std::ranges::find_if(warnings, is_join);
  if (first == warnings.end()) return 0;
  // The search starts after `first`, so that element is neither moved nor erased and the iterator
  // can still be used below.
  const auto rest = std::remove_if(std::next(first), warnings.end(), is_join);
  const auto folded = static_cast<std::size_t>(warnings.end() - rest);
  warnings.erase(rest, warnings.end());
  if (folded > 0) {
    const std::size_t words = kWarning.size() + pipeline::GROUP_JOIN_NOTE_HEAD.size();
    std::string& line = *first;
    // The count goes in right after the note's fixed head. The rest of the line follows with its
    // own leading character, so no space is added after "first". The right side is built in full
    // before `line` is overwritten.
    line = line.substr(0, words) + " " + std::to_string(folded + 1) + " times (each in the report); the first" +
           line.substr(words);
  }
  return folded;
}

void print_validation(const models::ConversionResult& result, std::ostream& out, bool fold_joins) {
  // A copy, because folding erases elements and the result has to keep every warning.
  std::vector<std::string> warnings = result.validation_warnings;
  if (warnings.empty()) {
    out << "  validation: clean\n";
    return;
  }
  const std::size_t folded = fold_joins ? fold_group_joins(warnings) : 0;
  // Adding `folded` gives back the full number: five warnings of which three are joins print as
  // three lines under "5 issue(s)".
  out << "  validation (" << warnings.size() + folded << " issue(s)):\n";
  for (const auto& warning : warnings) out << "    - " << warning << "\n";
}

void print_frame_and_names(const models::ConversionResult& result, std::ostream& out) {
  if (result.orientation && result.orientation->contains("summary")) {
    out << "  frame: " << util::py_str(result.orientation->at("summary")) << "\n";
  }
  if (result.orientation && result.orientation->contains("base")) {
    const Json& base = result.orientation->at("base");
    // A base without an `anchored` entry prints as free, and one without `evidence` gets empty
    // brackets.
    out << "  base:  " << (base.value("anchored", false) ? "welded to the world" : "free") << " ("
        << util::py_str(base.value("evidence", Json(""))) << ")\n";
  }
  // Leaving early is fine only while the renames are the last block; anything added below would be
  // lost for results without renames.
  if (result.renamed.empty()) return;
  out << "  renamed: " << result.renamed.size() << " part(s) (map in " << result.robot_name << ".names.json):\n";
  for (const Json& r : result.renamed) {
    out << "    " << util::py_str(r.value("from", Json(""))) << " -> " << util::py_str(r.value("to", Json(""))) << "\n";
  }
}

namespace {

// How many joints were guessed for want of evidence, by reason (a round leaf
// part is one of them); each is in review.
void print_guess_counts(const std::vector<models::JointPrediction>& joints, std::ostream& out) {
  std::map<std::string_view, int> counts;
  // Fixed joints count here too, since a guess is known by its source and not by its kind.
  for (const auto& joint : joints) {
    if (const auto reason = review::guess_reason(joint.source)) ++counts[*reason];
  }
  if (counts.empty()) return;
  // Several guesses share a reason (a ball leaf's is a round leaf part's):
  // each reason is said once, with every guess it holds.
  std::string line;
  // Walks the table, so the reasons print in its order and not in the map's alphabetical one.
  // Erasing a printed reason makes the next source with the same reason find nothing. A reason has
  // to be in GUESS_REASONS to be printed.
  for (const auto& [source, reason] : review::GUESS_REASONS) {
    const auto n = counts.find(reason);
    if (n == counts.end()) continue;
    line += (line.empty() ? "" : "; ") + std::to_string(n->second) + " " + std::string(reason);
    counts.erase(n);
  }
  out << "  guessed, each in review: " << line << "\n";
}

// The rule or the model files that decided a joint: its source, with the
// files of the learned models that answered it.
std::string decided_by(const models::JointPrediction& joint) {
  // A source of nothing but whitespace counts as no source.
  if (util::py_strip(joint.source).empty()) return "the fixed default (no signal)";
  std::string files;
  // Source s answered by files a and b reads "s (a, b)"; without files it is the source alone.
  for (const std::string& file : pipeline::answering_model_files(joint)) files += (files.empty() ? "" : ", ") + file;
  return joint.source + (files.empty() ? "" : " (" + files + ")");
}

}  // namespace

void print_joint_report(const std::vector<models::JointPrediction>& joints, const review::GateSummary& gate,
                        std::ostream& out, bool with_reasons) {
  // A joint whose geometry the gate accepted says what it still needs
  // (limits, intent), so the tag never contradicts "auto-accepted" above.
  std::map<std::pair<std::string, std::string>, std::string> flagged;
  // Keyed by parent and child, the same pair the joint lines look up. If a pair came twice,
  // emplace would keep the first decision.
  for (const auto& decision : gate.review_decisions()) {
    std::string needs;
    for (const auto& what : decision.needs_input) needs += (needs.empty() ? "" : ", ") + what;
    std::string why;
    // The first item from either list brings the ": " and later ones "; ". Reason r with needed
    // input limits gives ": r; needs limits".
    for (const auto& reason : decision.reasons) why += (why.empty() ? ": " : "; ") + reason;
    for (const auto& what : decision.needs_input) why += (why.empty() ? ": " : "; ") + ("needs " + what);
    const std::string review = with_reasons ? "(needs review" + why + ")" : "(needs review)";
    // The short "(needs limits, intent)" form takes both a status other than "review" and
    // something still needed; everything else gets the review mark.
    flagged.emplace(std::pair{decision.parent, decision.child},
                    decision.status == "review" || needs.empty() ? review : "(needs " + needs + ")");
  }
  // Movable joints are not all motorized: the count says which are driven,
  // which passive and which still wait for a person, as the tags below do.
  std::size_t movable = 0, motor = 0, passive = 0;
  for (const auto& joint : joints) {
    if (!is_moving_kind(models::to_string(joint.kind))) continue;
    ++movable;
    // The conditional picks which counter to raise. A joint with no answer raises neither, so what
    // is left of `movable` is the unconfirmed count: 5 movable with 3 motor and 1 passive leaves
    // 1. The subtraction cannot go below zero, as a movable joint raises at most one of the two.
    if (joint.actuated) ++(*joint.actuated ? motor : passive);
  }
  out << "  joints: " << joints.size() << " total, " << movable << " movable";
  // With at least one movable joint one of the three parts is above zero, so the brackets are
  // never empty.
  if (movable > 0) {
    std::string split;
    const auto part = [&](std::size_t n, const char* what) {
      if (n > 0) split += (split.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    part(motor, "motorized");
    part(passive, "passive");
    part(movable - motor - passive, "unconfirmed");
    out << " (" << split << ")";
  }
  out << "\n";
  print_guess_counts(joints, out);
  for (const auto& joint : joints) {
    const std::string_view kind = models::to_string(joint.kind);
    const bool moving = is_moving_kind(kind);
    std::string tag = "fixed";
    // Same three-way reading of `actuated` as in the count above; the two have to change together.
    if (moving) tag = !joint.actuated ? "motor?" : (*joint.actuated ? "motor" : "passive");
    std::string line = std::string("    ") + (moving ? "*" : " ") + " " + joint.parent + " -> " + joint.child + "  [" +
                       std::string(kind) + ", " + tag + "]";
    // A fixed joint may carry an axis too, but it is not shown.
    if (moving && joint.axis) {
      const auto& axis = *joint.axis;
      line += " axis=(" + util::format_fixed(axis.x(), 2, true) + ", " + util::format_fixed(axis.y(), 2, true) + ", " +
              util::format_fixed(axis.z(), 2, true) + ")";
    }
    if (with_reasons) line += "  from " + decided_by(joint);
    // This `tag` hides the outer one, whose text is already in `line`.
    if (const auto tag = flagged.find({joint.parent, joint.child}); tag != flagged.end()) line += "  " + tag->second;
    out << line << "\n";
  }
}

// Reasons come before needed inputs: reason r with needed input limits ends the line in "r; needs
// limits".
void print_review_decisions(const review::GateSummary& gate, std::ostream& out) {
  for (const auto& decision : gate.review_decisions()) {
    std::string why;
    for (const auto& reason : decision.reasons) why += (why.empty() ? "" : "; ") + reason;
    for (const auto& need : decision.needs_input) why += (why.empty() ? "" : "; ") + ("needs " + need);
    out << "    - " << decision.parent << " -> " << decision.child << " (" << decision.kind << ", conf "
        << util::format_fixed(decision.confidence, 2) << "): " << why << "\n";
  }
}

void print_hitl_review(const HitlReviewView& review, std::ostream& out) {
  out << "  robot: class=" << review.robot_cls << " source=" << review.robot_source << " drive=" << review.robot_drive
      << "\n";
  // The repr form escapes line breaks, so a success text of several lines stays on one.
  out << "  task: " << review.task_kind << " -- " << util::py_repr_str(review.task_success) << "\n";
  if (!review.notes.empty()) {
    out << "  field notes (" << review.notes.size() << "):\n";
    for (const auto& note : review.notes) out << "    [" << note.kind << "] " << note.field << ": " << note.note << "\n";
  }
  // A preview with nothing in it still prints its line, with None twice; without a preview the
  // line is left out.
  if (review.plan_preview) {
    const auto& plan = *review.plan_preview;
    out << "  StackPlan preview: navigation=" << (plan.navigation ? util::py_repr(*plan.navigation) : "None")
        << " localization=" << plan.localization.value_or("None") << "\n";
  }
  for (const auto& blocker : review.blockers) out << "  BLOCKER: " << blocker << "\n";
  // Printed in every case, even when blockers are listed.
  out << "  -- review the plan above, then re-run with --plan <edited StackPlan JSON> to proceed.\n";
}

}  // namespace vantorel::cli
