/*
 * Holds the console printers to their exact text, mostly by comparing the whole output, so that a
 * changed space, sign or line order fails. Joint lists first go through the real gate, which means
 * the expected tags depend on its verdicts as well as on the printer. Blocks that should stay
 * silent are tested with results that lack the data for them.
 */
#include "vantorel/cli/report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantorel::cli {
namespace {

using models::JointKind;
using models::JointPrediction;

// A joint from "base" with an axis and human-given limits, so the cases below differ by kind and
// `actuated` alone and draw no mark for missing limits.
JointPrediction joint(const char* child, JointKind kind, std::optional<bool> actuated) {
  JointPrediction j{"base", child, kind};
  // The two small components round to zero at two decimals but keep their sign, which gives -0.00
  // and +0.00 in the expected lines.
  j.axis = models::Vec3(-0.004, 0.004, -1.0);
  j.actuated = actuated;
  j.limits = std::pair{0.0, 1.0};
  j.limits_source = "human:review";
  return j;
}

TEST(JointReport, EveryMovableKindCountsAndTheCountAgreesWithTheTags) {
  // The fixed joint is marked as actuated and has an axis, yet it must show neither and must not
  // be counted: the three motorized ones are r, p and w. The joint s, with no answer, makes up the
  // unconfirmed one.
  const std::vector<JointPrediction> joints = {
      joint("f", JointKind::FIXED, true),       joint("r", JointKind::REVOLUTE, true),
      joint("c", JointKind::CONTINUOUS, false), joint("s", JointKind::SPHERICAL, std::nullopt),
      joint("p", JointKind::PLANAR, true),      joint("w", JointKind::SCREW, true)};
  std::ostringstream out;
  print_joint_report(joints, review::gate_joints(joints), out);
  EXPECT_EQ(out.str(),
            // A passive joint is never counted as motorized.
            "  joints: 6 total, 5 movable (3 motorized, 1 passive, 1 unconfirmed)\n"
            "      base -> f  [fixed, fixed]\n"
            "    * base -> r  [revolute, motor] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> c  [continuous, passive] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> s  [spherical, motor?] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> p  [planar, motor] axis=(-0.00, +0.00, -1.00)\n"
            "    * base -> w  [screw, motor] axis=(-0.00, +0.00, -1.00)\n");

  // With no axis the "axis=" part disappears, while the unanswered `actuated` gives both the
  // "motor?" tag and the need for intent.
  JointPrediction no_axis = joint("n", JointKind::PRISMATIC, std::nullopt);
  no_axis.axis.reset();
  std::ostringstream flagged;
  print_joint_report({no_axis}, review::gate_joints({no_axis}), flagged);
  // The gate accepted it and only asks whether it is driven: the tag says
  // so, never "needs review" beside "auto-accepted".
  EXPECT_EQ(flagged.str(), "  joints: 1 total, 1 movable (1 unconfirmed)\n    * base -> n  [prismatic, motor?]  (needs intent)\n");

  // An empty list still prints its totals, without the brackets.
  std::ostringstream empty;
  print_joint_report({}, review::gate_joints({}), empty);
  EXPECT_EQ(empty.str(), "  joints: 0 total, 0 movable\n");
}

// Guesses are counted by the reason review gives them, each reason once: a
// ball leaf and a round leaf part share theirs, and three such guesses are
// three, not three said twice.
TEST(JointReport, GuessesCountOncePerReason) {
  // Entries 0, 1 and 3 share one reason and make the 3; the "(held)" entry is the 1, recognized
  // despite its suffix; the screw source is no guess and is left out. The held reason is printed
  // first although it comes later in this list, because the order is that of the reason table.
  const std::vector<std::string> sources = {"guess:ball-leaf", "guess:round-leaf", "guess:no-motion(held)",
                                            "guess:ball-leaf", "geometric:screw"};
  std::vector<JointPrediction> joints;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The temporary string behind c_str() lives until the end of this statement, after the joint
    // has been built.
    JointPrediction j = joint(("l" + std::to_string(i)).c_str(), JointKind::FIXED, false);
    j.source = sources[i];
    joints.push_back(j);
  }
  std::ostringstream out;
  print_joint_report(joints, review::gate_joints(joints), out);
  std::istringstream lines(out.str());
  std::string line;
  std::getline(lines, line);
  // The second read replaces the totals line with the guess line, the one under test.
  std::getline(lines, line);
  EXPECT_EQ(line,
            "  guessed, each in review: 1 no motion read: kind and axis guessed; 3 round leaf part: fixed, or free to "
            "turn?");
}

TEST(FrameAndNames, TheTurnAndEveryRename) {
  // The robot name "bot" comes back below in "bot.names.json".
  models::ConversionResult result{"bot", "bot.urdf", "meshes", 2, 1};
  std::ostringstream none;
  print_frame_and_names(result, none);
  // With neither an orientation nor renames there is no output at all, not even a heading.
  EXPECT_EQ(none.str(), "");
  // There is a summary but no `base`, so the base line must be missing from the expected text.
  result.orientation = Json{{"summary", "turned 90\u00b0 about X to put +Z up (standing on the ends of 4 limbs)"}};
  result.renamed = {Json{{"from", "iris rotor 0"}, {"to", "Iris_Rotor_0"}}, Json{{"from", "Wheel"}, {"to", "Wheel_1"}}};
  std::ostringstream out;
  print_frame_and_names(result, out);
  EXPECT_EQ(out.str(),
            "  frame: turned 90\u00b0 about X to put +Z up (standing on the ends of 4 limbs)\n"
            "  renamed: 2 part(s) (map in bot.names.json):\n"
            "    iris rotor 0 -> Iris_Rotor_0\n"
            "    Wheel -> Wheel_1\n");
}

TEST(ValidationBlock, CleanOrListed) {
  models::ConversionResult result{"arm", "arm.urdf", "meshes", 1, 0};
  std::ostringstream clean;
  print_validation(result, clean);
  EXPECT_EQ(clean.str(), "  validation: clean\n");
  // Warnings are counted and printed as they stand, with or without a severity in front.
  result.validation_warnings = {"[ERROR] a", "b"};
  std::ostringstream listed;
  print_validation(result, listed);
  EXPECT_EQ(listed.str(), "  validation (2 issue(s)):\n    - [ERROR] a\n    - b\n");
}

TEST(HitlReview, TheApprovalBundle) {
  // Nothing is set, so this checks the struct's defaults; the empty success text prints as a pair
  // of quotes.
  HitlReviewView bare;
  std::ostringstream plain;
  print_hitl_review(bare, plain);
  EXPECT_EQ(plain.str(),
            "  robot: class=unknown source=describe drive=none\n"
            "  task: goto -- ''\n"
            "  -- review the plan above, then re-run with --plan <edited StackPlan JSON> to proceed.\n");

  HitlReviewView full;
  full.robot_cls = "diff_drive";
  full.task_kind = "patrol";
  // The single quotes inside make the repr switch to double quotes, and the line break has to come
  // out as a backslash and n.
  full.task_success = "visits 'dock'\n";
  // The second note is empty, and its line still ends in the colon and a space.
  full.notes = {{"inferred", "robot.drive", "from 'wheels'"}, {"conflict", "task.kind", ""}};
  // The map prints its keys in the order given here, not sorted, and the absent localization
  // prints as None.
  full.plan_preview = HitlReviewView::PlanPreview{Json::parse(R"({"planner": "nav2", "speed": 0.5, "lanes": 2})"),
                                                  std::nullopt};
  full.blockers = {"no map given"};
  std::ostringstream out;
  print_hitl_review(full, out);
  EXPECT_EQ(out.str(),
            "  robot: class=diff_drive source=describe drive=none\n"
            "  task: patrol -- \"visits 'dock'\\n\"\n"
            "  field notes (2):\n"
            "    [inferred] robot.drive: from 'wheels'\n"
            "    [conflict] task.kind: \n"
            "  StackPlan preview: navigation={'planner': 'nav2', 'speed': 0.5, 'lanes': 2} localization=None\n"
            "  BLOCKER: no map given\n"
            "  -- review the plan above, then re-run with --plan <edited StackPlan JSON> to proceed.\n");

  // The reverse of the preview above: no navigation map, but a localization. A search for this one
  // line is enough, since the rest of the bundle is compared in full before.
  full.plan_preview = HitlReviewView::PlanPreview{std::nullopt, std::string("amcl")};
  std::ostringstream absent;
  print_hitl_review(full, absent);
  EXPECT_NE(absent.str().find("  StackPlan preview: navigation=None localization=amcl\n"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::cli
