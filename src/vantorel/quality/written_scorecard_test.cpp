/*
 * Checks the card's figures, its explanation and the two scene builders on hand-made data, without
 * running a converter. row describes one joint's outcome, eval_of tallies a list of them, and
 * case_of wraps the result as a scored case that goes straight into a WrittenScorecard. The
 * numbers are small enough to work out by hand, so a changed denominator or a lost case shows up
 * as a different figure.
 */
#include "vantorel/quality/written_scorecard.h"

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::quality {
namespace {

using benchmark::JointRow;
using benchmark::OutputRow;
using benchmark::RobotEval;

// A matched true joint, its kind written and where it came from.
JointRow row(const std::string& child, const std::string& truth, const std::string& written,
             const std::string& source = "geometric:screw") {
  // Every joint hangs on "base", so the children of one evaluation need distinct names: the
  // comparison of converter and screw finds joints by parent and child.
  JointRow r{"base", child, truth, written};
  // Compares families, not names, so "continuous" written for "revolute" is right.
  r.kind_right = benchmark::family(truth) == benchmark::family(written);
  r.source = source;
  return r;
}

// An evaluation of `rows`, each paired, with `auto_accepted` of the written
// joints taken by the gate.
RobotEval eval_of(const std::vector<JointRow>& rows, int auto_accepted = 0) {
  // Each row counts as true, paired and matched alike, so an evaluation made here has a recall of
  // 1. A lower recall has to come from a failed case.
  RobotEval e;
  e.root_right = true;
  e.joint_rows = rows;
  for (const JointRow& r : rows) {
    ++e.tally.true_joints;
    ++e.tally.paired;
    ++e.tally.matched;
    e.tally.kinds_right += r.kind_right ? 1 : 0;
    e.tally.revolute_true += benchmark::family(r.true_kind) == "rotary" ? 1 : 0;
    OutputRow out{"base", r.child, r.output_kind};
    // The size is read before the row is added and so is the row's index: with auto_accepted 1,
    // row 0 passes (0 < 1) and row 1 does not (1 < 1).
    out.auto_accepted = static_cast<int>(e.output_rows.size()) < auto_accepted;
    e.output_rows.push_back(out);
  }
  return e;
}

WrittenCase case_of(const std::string& name, const std::string& type, RobotEval converter,
                    std::optional<RobotEval> screw = std::nullopt) {
  WrittenCase c;
  c.name = name;
  c.input_type = type;
  c.converter = std::move(converter);
  c.screw_alone = std::move(screw);
  // Copied from the member, since the parameter has been moved from by now. The nearest-touch
  // recall therefore equals the converter's in these cards.
  c.nearest_touch = c.converter;
  return c;
}

TEST(WrittenScorecard, PoolsTheConverterBesideItsYardsticksAndCountsAFailedCaseUnpaired) {
  WrittenScorecard card;
  // Four true joints: the converter has three kinds right; every joint
  // revolute two (the revolute ones); one written joint accepted.
  card.cases.push_back(case_of("arm", "mesh",
                               eval_of({row("a", "revolute", "revolute"), row("b", "revolute", "revolute"),
                                        row("c", "fixed", "fixed"), row("d", "prismatic", "revolute")},
                                       1)));
  // Another input type with a right but differently named kind; its pool holds this one joint,
  // hence the share of 1.0 under "step".
  card.cases.push_back(case_of("pin_00", "step", eval_of({row("lever", "revolute", "continuous")})));
  RobotEval failed;
  failed.error = "convert: exit status 1";
  // Set by hand to what score_one records for a conversion that throws: true joints, with nothing
  // paired or matched.
  failed.tally.true_joints = 3;
  card.cases.push_back(case_of("broken", "mesh", failed));
  card.skipped.push_back({"panda", "no such file 'panda.glb'"});
  const Json doc = card.to_dict();
  EXPECT_EQ(doc["schema"], "vantorel.written-scorecard/1");
  const Json& all = doc["overall"];
  EXPECT_EQ(all["cases"], 3);
  EXPECT_EQ(all["converted"], 2);
  EXPECT_DOUBLE_EQ(all["structure_recall"].get<double>(), 0.625);  // 5 paired of 8 true, the failed case's 3 unpaired
  // Three right in "arm" and one in "pin_00", over 5 matched joints; the failed case matched none
  // and leaves this share alone.
  EXPECT_DOUBLE_EQ(all["type_accuracy_on_matched"].get<double>(), 0.8);
  // "a", "b" and "lever" are truly revolute: 3 of 5.
  EXPECT_DOUBLE_EQ(all["type_accuracy_every_joint_revolute"].get<double>(), 0.6);
  // No case here carries a screw evaluation, so nothing was matched and the share is null, which
  // the table shows as a dash.
  EXPECT_TRUE(all["type_accuracy_contact_screw_alone"].is_null());
  EXPECT_DOUBLE_EQ(all["corrections_per_robot"].get<double>(), 2.0);  // 4 of 5 written joints over 2 converted
  // All 5 written joints over the 2 converted cases.
  EXPECT_DOUBLE_EQ(all["corrections_every_joint_in_review"].get<double>(), 2.5);
  // Both converted cases have the root right; the failed one is not in the denominator.
  EXPECT_DOUBLE_EQ(all["root_right"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(doc["by_input_type"]["step"]["type_accuracy_on_matched"].get<double>(), 1.0);
  EXPECT_EQ(doc["failed"], Json::parse(R"([{"name": "broken", "error": "convert: exit status 1"}])"));
  EXPECT_EQ(doc["skipped"], Json::parse(R"([{"name": "panda", "reason": "no such file 'panda.glb'"}])"));
  EXPECT_TRUE(doc["screw_alone_ahead"].is_null());
  const std::string md = card.to_markdown();
  // Pins the column order as well as the values, so a cell moved in pool_row without its header is
  // noticed.
  EXPECT_NE(md.find("| **all** | 2/3 | 0.6250 | 0.6250 | 0.8000 | 0.6000 | - | 2.0000 | 2.5000 | 1.0000 |"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("- broken: convert: exit status 1"), std::string::npos);
  EXPECT_NE(md.find("Not scored:\n- panda: no such file 'panda.glb'"), std::string::npos);
}

TEST(WrittenScorecard, SaysWhereTheContactScrewAloneIsAheadOfTheConverter) {
  WrittenScorecard card;
  // Two truly fixed contacts the converter guesses hinges, one it reads
  // wrong from the screw; the screw alone writes all three fixed but types
  // the real hinge prismatic.
  const RobotEval converter = eval_of({row("a", "fixed", "revolute", "guess:no-motion(held)"),
                                       row("b", "fixed", "revolute", "guess:no-motion(seat)"),
                                       row("c", "fixed", "revolute"), row("d", "revolute", "revolute")});
  // Right on "a", "b" and "c" and wrong on "d", so the two evaluations disagree on all four
  // joints, three one way and one the other.
  const RobotEval screw = eval_of({row("a", "fixed", "fixed"), row("b", "fixed", "fixed"), row("c", "fixed", "fixed"),
                                   row("d", "revolute", "prismatic")});
  card.cases.push_back(case_of("arm", "mesh", converter, screw));
  const Json doc = card.to_dict();
  // Three of four for the screw against one of four for the converter, which makes the explanation
  // appear.
  EXPECT_DOUBLE_EQ(doc["overall"]["type_accuracy_contact_screw_alone"].get<double>(), 0.75);
  ASSERT_TRUE(doc["screw_alone_ahead"].is_string());
  const std::string text = doc["screw_alone_ahead"];
  EXPECT_NE(text.find("The contact screw alone types 0.7500 of the joints it matches right, the converter 0.2500."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("the screw alone has 3 right that the converter has wrong, and the converter 1 that the screw "
                      "alone has wrong"),
            std::string::npos)
      << text;
  // The "(held)" and "(seat)" details are cut off, so two guesses merge into one group of 2, which
  // is listed ahead of the group of 1.
  EXPECT_NE(text.find(": 2 truly fixed written revolute from guess:no-motion; 1 truly fixed written revolute from "
                      "geometric:screw."),
            std::string::npos)
      << text;
  // Both renderings must carry the same explanation word for word.
  EXPECT_NE(card.to_markdown().find(text), std::string::npos);
  // With the converter ahead there is nothing to explain.
  card.cases[0].screw_alone = converter;
  // The two shares are now both 0.25, and a tie is not a lead.
  EXPECT_TRUE(card.to_dict()["screw_alone_ahead"].is_null());
}

TEST(WrittenScorecard, ReadsALabelledInputAndJointsOverItsPartsAsTheEvaluationReadsAConversion) {
  benchmark::ScorecardCase labelled;
  labelled.name = "pin_00";
  for (const char* name : {"base", "lever"}) {
    models::AssemblyPart part;
    part.mesh.name = name;
    // The coordinates do not matter here; the checks look at names, the face count and the joints.
    part.mesh.vertices = models::Vertices::Zero(3, 3);
    part.mesh.faces = models::Faces(1, 3);
    *part.mesh.faces << 0, 1, 2;
    labelled.parts.push_back(part);
  }
  labelled.gt_joints.push_back({.parent = "base",
                                .child = "lever",
                                .joint_type = "revolute",
                                .world_axis = models::Vec3::UnitX(),
                                .world_origin = models::Vec3(0.0, 0.0, 0.5)});
  const benchmark::RobotScene truth = truth_scene(labelled);
  ASSERT_EQ(truth.links.size(), 2u);
  EXPECT_EQ(truth.links[1].first, "lever");
  EXPECT_EQ(truth.links[1].second.faces.rows(), 1);
  EXPECT_EQ(truth.root(), "base");
  ASSERT_EQ(truth.joints.size(), 1u);
  EXPECT_EQ(truth.joints[0].axis_world, models::Vec3::UnitX());
  EXPECT_EQ(truth.joints[0].origin_world, models::Vec3(0.0, 0.0, 0.5));
  EXPECT_EQ(truth.joints[0].movable_joints, 1);
  // No link_of_part was given, so parts and links are the same thing.
  EXPECT_TRUE(truth.link_of.empty());
  // Made one part per body, each part goes to its link.
  benchmark::ScorecardCase bodies = labelled;
  // The part's name now differs from its link's, so the expected "lever" can come from the map
  // alone and not from the fallback to the part's own name.
  bodies.parts[1].mesh.name = "lever_cover";
  bodies.link_of_part = {{"base", "base"}, {"lever_cover", "lever"}};
  EXPECT_EQ(truth_scene(bodies).link_of, (std::vector<std::string>{"base", "lever"}));

  // The kind is prismatic although the truth above has a revolute joint, which shows that the
  // written scene takes its joints from the predictions.
  models::JointPrediction hinge{.parent = "base", .child = "lever", .kind = models::JointKind::PRISMATIC};
  hinge.axis = models::Vec3::UnitY();
  hinge.source = "geometric:screw";
  hinge.confidence = 0.7;
  const benchmark::ConvertedRobot written = written_over_parts(labelled.parts, {hinge});
  ASSERT_EQ(written.scene.joints.size(), 1u);
  EXPECT_EQ(written.scene.joints[0].type, "prismatic");
  EXPECT_EQ(written.scene.joints[0].axis_world, models::Vec3::UnitY());
  // at throws when the key is missing, so a joint without a gate entry fails the test here.
  const benchmark::GateDecision& decision = written.gate.at({"base", "lever"});
  EXPECT_EQ(decision.source, "geometric:screw");
  EXPECT_DOUBLE_EQ(decision.confidence, 0.7);
  // written_over_parts does not set this flag, so each yardstick joint counts as one for review.
  EXPECT_FALSE(decision.auto_accepted);
}

}  // namespace
}  // namespace vantorel::quality
