#include "vantorel/benchmark/gate_fit.h"

#include <gtest/gtest.h>

#include "vantorel/review/gate.h"

namespace vantorel::benchmark {
namespace {

// A robot of `folder` whose written joints are `n` sure hinges of one
// source, the first `wrong` of them wrong, plus one no-motion guess of a
// truly fixed joint and one turning guess that sits behind a failed physics
// check.
Json robot(const std::string& folder, int n, int wrong) {
  Json output = Json::array();
  for (int i = 0; i < n; ++i) {
    output.push_back(Json{{"kind", "revolute"}, {"source", "geometric:whole-symmetry"}, {"confidence", 0.9},
                          {"reasons", Json::array()}, {"right", i >= wrong}});
  }
  output.push_back(Json{{"kind", "revolute"}, {"source", "guess:no-motion"}, {"confidence", 0.5},
                        {"reasons", Json::array({"no motion read: kind and axis guessed"})}, {"right", false}});
  output.push_back(Json{{"kind", "revolute"}, {"source", "ml:tier1"}, {"confidence", 0.99},
                        {"reasons", Json::array({"sim: settles too fast"})}, {"right", false}});
  const Json rows = Json::array({Json{{"source", "guess:no-motion"}, {"true_kind", "fixed"}},
                                 Json{{"source", "guess:round-leaf"}, {"true_kind", "continuous"}}});
  return Json{{"robot", folder + "_robot"}, {"folder", folder}, {"joint_rows", rows}, {"output_rows", output}};
}

Json plan_folder(const char* key) { return Json::object({{"key", key}}); }

const Json kPlan = Json::object(
    {{"k", 2},
     {"folds", Json::array({Json::array({plan_folder("corpus/a")}), Json::array({plan_folder("corpus/b"), plan_folder("corpus/c")})})}});

TEST(GateFit, EachFoldIsJudgedByTheOthers) {
  const Json report = Json::object(
      {{"schema", "vantorel.convert-eval/1"},
       {"robots", Json::array({robot("a", 10, 0), robot("b", 10, 5), robot("c", 2, 0), robot("elsewhere", 3, 0),
                               Json::object({{"robot", "failed"}, {"folder", "a"}, {"error", "unexpanded-xacro"}})})}});
  std::vector<std::string> unplaced;
  const std::vector<FoldRows> folds = rows_by_fold(report, kPlan, &unplaced);
  ASSERT_EQ(folds.size(), 2u);
  EXPECT_EQ(unplaced, std::vector<std::string>{"elsewhere_robot"});
  EXPECT_EQ(folds[0].samples.size(), 10u);  // guesses and failed checks are no samples
  EXPECT_EQ(folds[1].samples.size(), 12u);
  EXPECT_EQ(folds[1].guesses.at("no_motion").at("fixed"), 2);

  const GateFit fit = fit_gate(folds);
  // All folds: 17 of 22 right at 0.9 (18/24 smoothed): never alone.
  EXPECT_EQ(fit.cutoffs.cutoffs.at("geometric:whole-symmetry|rotary"), std::nullopt);
  EXPECT_TRUE(fit.evidence.curves.empty());  // no source that reads evidence
  // Fold 0 by fold 1's fit (7 of 12 right): none accepted; fold 1 by fold
  // 0's (10 of 10): all 12 accepted, 7 right.
  const Json& folds_json = fit.figures.at("folds");
  EXPECT_EQ(folds_json[0].at("auto_accepted_right").at("n"), 0);
  EXPECT_EQ(folds_json[1].at("auto_accepted_right").at("n"), 12);
  EXPECT_EQ(folds_json[1].at("auto_accepted_right").at("right"), 7);
  EXPECT_EQ(fit.figures.at("auto_accepted_right_out_of_fold").at("right"), 7);
  EXPECT_EQ(fit.figures.at("eligible_right").at("n"), 22);
  // Three no-motion guesses, all of truly fixed joints: the folds guess fixed.
  EXPECT_EQ(fit.guesses.kind_for(joints::GuessSituation::kNoMotion), models::JointKind::FIXED);
  EXPECT_EQ(fit.guesses.kind_for(joints::GuessSituation::kRoundLeaf), models::JointKind::REVOLUTE);
  EXPECT_EQ(folds_json[0].at("guessed_kinds").at("no_motion"), "fixed");
  EXPECT_NE(gate_fit_markdown(fit).find("| 1 | fixed / fixed / fixed | revolute | 58.3% (7/12) |"), std::string::npos);

  EXPECT_THROW(rows_by_fold(Json::object({{"schema", "other"}}), kPlan), std::invalid_argument);
}

// The contact screw's confidence is calibrated from its raw one on the
// other folds, and a step of it is accepted alone only where it is itself
// worth the target: the pooled rule would let the 0.75 readings, right
// four times in five, ride on the sure ones above them. The folds convert
// without the curve they fit, so the gate holds the screw's readings back
// as uncalibrated: such a reason is the confidence's, and the readings are
// samples all the same.
TEST(GateFit, EvidenceIsCalibratedOutOfFoldAndEachAcceptedStepReachesTheTarget) {
  const Json uncalibrated = Json::array({"geometric:screw revolute" + std::string(review::UNCALIBRATED_WHO) +
                                         "joints/evidence_calibration.json missing or unreadable): a person decides"});
  const auto screw_robot = [&](const std::string& folder) {
    Json output = Json::array();
    for (int i = 0; i < 25; ++i) {
      const bool sure = i < 20;
      output.push_back(Json{{"kind", "revolute"}, {"source", "geometric:screw"}, {"confidence", sure ? 0.9 : 0.75},
                            {"reasons", i % 2 ? uncalibrated : Json::array()}, {"right", sure || i < 24}});
    }
    return Json{{"robot", folder + "_robot"}, {"folder", folder}, {"output_rows", output}};
  };
  const Json report{{"schema", "vantorel.convert-eval/1"},
                    {"robots", Json::array({screw_robot("a"), screw_robot("b"), screw_robot("c")})}};
  const GateFit fit = fit_gate(rows_by_fold(report, kPlan));
  const joints::ConfidenceCurve* curve = fit.evidence.curve_for("geometric:screw", "rotary");
  ASSERT_NE(curve, nullptr);
  ASSERT_EQ(curve->size(), 2u);
  EXPECT_LT((*curve)[0].second, 0.9);
  EXPECT_GE((*curve)[1].second, 0.9);
  EXPECT_EQ(fit.cutoffs.cutoffs.at("geometric:screw|rotary"), std::optional(0.9));
  // Each fold's sure readings only, judged by the other fold's curve.
  EXPECT_EQ(fit.figures.at("auto_accepted_right_out_of_fold").at("n"), 60);
  EXPECT_EQ(fit.figures.at("auto_accepted_right_out_of_fold").at("right"), 60);
  EXPECT_EQ(fit.figures.at("eligible_right").at("n"), 75);
  EXPECT_TRUE(fit.figures.at("evidence_curves").contains("geometric:screw|rotary"));
  EXPECT_NE(gate_fit_markdown(fit).find("- `geometric:screw|rotary`: from 0.7500: "), std::string::npos);
  // The check set is judged at the confidence the shipped curve gives.
  EXPECT_EQ(judge_check_set(fit, report).at("auto_accepted_right").at("n"), 60);
}

// Both scenes of one robot: one part per link, where the one sure hinge is
// hung the wrong way round, and per body, where a guess and a sure hinge sit
// between two bodies of one link.
TEST(GateFit, ReversedJointsAreWrongAndBothScenesShareTheirFold) {
  const auto sure = [](bool right, bool reversed, bool inside) {
    return Json{{"kind", "revolute"}, {"source", "geometric:screw"}, {"confidence", 0.95}, {"reasons", Json::array()},
                {"right", right}, {"reversed", reversed}, {"inside_link", inside}};
  };
  const Json links{{"robot", "arm"}, {"folder", "a"}, {"mode", "links"},
                   {"output_rows", Json::array({sure(true, true, false), sure(true, false, false)})}};
  const Json guess{{"kind", "revolute"}, {"source", "guess:no-motion"}, {"confidence", 0.5}, {"inside_link", true},
                   {"reasons", Json::array({"no motion read: kind and axis guessed"})}, {"right", false}};
  const Json bodies{{"robot", "arm"}, {"folder", "a"}, {"mode", "bodies"},
                    {"output_rows", Json::array({sure(false, false, true), guess})}};
  const Json report{{"schema", "vantorel.convert-eval/1"}, {"modes", Json::array({"links", "bodies"})},
                    {"robots", Json::array({links, bodies, Json{{"robot", "b"}, {"folder", "b"}, {"mode", "bodies"},
                                                                {"error", "convert: exit 1"}}})},
                    {"left_out", Json::array({Json{{"robot", "c"}, {"folder", "c"}, {"mode", "links"},
                                                   {"reason", "fewer than two links with geometry"}}})}};
  // Folder m holds only the meshes a's robot takes by package.
  Json a = plan_folder("corpus/a");
  a["package_refs"] = Json::array({"m"});
  Json m = plan_folder("corpus/m");
  m["urdfs"] = 0;
  const Json plan{{"k", 2}, {"folds", Json::array({Json::array({a, m}),
                                                  Json::array({plan_folder("corpus/b"), plan_folder("corpus/c")})})}};
  const std::vector<FoldRows> folds = rows_by_fold(report, plan);
  ASSERT_EQ(folds[0].samples.size(), 3u);
  EXPECT_FALSE(folds[0].samples[0].right);  // hung the wrong way round
  EXPECT_TRUE(folds[0].samples[1].right);
  EXPECT_FALSE(folds[0].samples[2].right);  // a hinge inside one link
  EXPECT_EQ(folds[0].sample_modes, (std::vector<std::string>{"links", "links", "bodies"}));
  EXPECT_TRUE(folds[1].samples.empty());
  // The guess between two bodies of one link answers a fixed truth.
  EXPECT_EQ(folds[0].guesses.at("no_motion").at("fixed"), 1);
  const GateFit fit = fit_gate(folds);
  EXPECT_EQ(fit.figures.at("eligible_right").at("right"), 1);
  EXPECT_EQ(fit.figures.at("out_of_fold_by_mode").at("bodies").at("eligible_right").at("n"), 1);

  const Json out = left_out_of_fit(report, plan);
  const std::string kNotRun = "not in the conversion report (none of its robots was converted)";
  const std::string kMeshes = "holds no robot description of its own: meshes that corpus/a uses";
  const Json expected = Json::array(
      {Json{{"folder", "corpus/m"}, {"mode", "links"}, {"reason", kMeshes}},
       Json{{"folder", "corpus/m"}, {"mode", "bodies"}, {"reason", kMeshes}},
       Json{{"folder", "corpus/b"}, {"mode", "links"}, {"reason", kNotRun}},
       Json{{"folder", "corpus/b"}, {"mode", "bodies"}, {"reason", "conversion failed: convert: exit 1"}},
       Json{{"folder", "corpus/c"}, {"mode", "links"}, {"reason", "fewer than two links with geometry"}},
       Json{{"folder", "corpus/c"}, {"mode", "bodies"}, {"reason", kNotRun}}});
  EXPECT_EQ(out.at("folders"), expected);
  EXPECT_EQ(out.at("robots").size(), 2u);
  // The check set is judged by the shipped cutoffs, per mode.
  const Json check = judge_check_set(fit, report);
  EXPECT_EQ(check.at("eligible_right").at("n"), 3);
  EXPECT_EQ(check.at("by_mode").at("links").at("eligible_right").at("right"), 1);
}

// A folder's name is shown as written whatever it holds: a backtick would
// close a plain code span early, and a renderer takes one blank off each end
// of a span that has both.
TEST(GateFit, LeftOutFoldersAreShownAsWritten) {
  const Json report = Json::object({{"schema", "vantorel.convert-eval/1"},
                                    {"robots", Json::array({robot("a", 10, 0), robot("b", 10, 5), robot("c", 2, 0)})}});
  GateFit fit = fit_gate(rows_by_fold(report, kPlan));
  fit.figures["left_out"] = Json{{"folders", Json::array({Json{{"folder", "corpus/odd`name"}, {"mode", "links"},
                                                               {"reason", "fewer than two links with geometry"}},
                                                          Json{{"folder", " spaced "}, {"mode", "bodies"},
                                                               {"reason", "conversion failed: no *parts* in my_arm.glb"}}})}};
  const std::string md = gate_fit_markdown(fit);
  EXPECT_NE(md.find("- `` corpus/odd`name `` (links): fewer than two links with geometry\n"), std::string::npos) << md;
  // A reason carries the converter's words, paths among them: no emphasis.
  EXPECT_NE(md.find("- `  spaced  ` (bodies): conversion failed: no \\*parts\\* in my\\_arm.glb\n"), std::string::npos)
      << md;
}

}  // namespace
}  // namespace vantorel::benchmark
