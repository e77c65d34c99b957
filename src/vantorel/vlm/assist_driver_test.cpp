/*
 * Tests run_vlm_assist and opinion_wanted without a real service. Most driver cases go through the
 * real analyze_assembly and the real reconciliation, with just the renderers and the client's
 * answer scripted; two cases replace the analysis by one that throws. The checks cover the joints
 * that come back, the shape of the report and the conditions under which the probe or the analysis
 * is run at all.
 */
#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"
#include "vantorel/vlm/assist.h"

namespace vantorel::vlm {
namespace {

using models::JointKind;
using models::JointPrediction;

// b copies the parent, the axis and the confidence of 0.5 from a and differs in child and kind.
// Both count as candidates, so an answer about either is accepted.
Joints two_joints() {
  JointPrediction a;
  a.parent = "base";
  a.child = "a";
  a.kind = JointKind::REVOLUTE;
  a.axis = models::Vec3(0, 0, 1);
  a.confidence = 0.5;
  JointPrediction b = a;
  b.child = "b";
  b.kind = JointKind::FIXED;
  return {a, b};
}

// The driver over a scripted analysis answer.
AssistOps ops_answering(std::optional<Json> answer, int* analyses = nullptr) {
  AssistOps ops;
  ops.available = [] { return true; };
  // The answer is captured by value and can be used after this function returns; the counter is a
  // plain pointer, so the caller's int has to live as long as the operations.
  ops.analyze = [answer, analyses](const Parts& parts, const Joints& joints, const AnalyzeOptions& options) {
    if (analyses) ++*analyses;
    AnalyzeOps scripted;
    scripted.render_views = [](const Parts&, const Joints&, int) { return std::vector<std::string>{"v"}; };
    scripted.render_sheet = [](const Parts&, const Joints&, const std::vector<const JointPrediction*>&) {
      // No sheet, so the single view is the one image of the run.
      return std::optional<std::string>();
    };
    scripted.call = [answer](const std::string&, const std::vector<std::string>&, const std::optional<std::string>&,
                             std::string*) {
      return answer;
    };
    return analyze_assembly(parts, joints, options, scripted);
  };
  return ops;
}

TEST(VlmAssist, FailureShapesCarryOnlyAvailableAndTheError) {
  struct Case {
    const char* name;
    AssistOps ops;
    int budget;
    std::string report;
  };
  AssistOps throwing = ops_answering(std::nullopt);
  // The return type is spelled out because a body that just throws would be deduced as void and
  // would not fit the std::function.
  throwing.analyze = [](const Parts&, const Joints&, const AnalyzeOptions&) -> std::pair<Opinions, Json> {
    throw std::runtime_error("");
  };
  AssistOps bad_type = throwing;
  bad_type.analyze = [](const Parts&, const Joints&, const AnalyzeOptions&) -> std::pair<Opinions, Json> {
    throw std::invalid_argument("text is not UTF-8");
  };
  // The first two errors come from the exception's type and message, and an empty message still
  // leaves the colon and the space. The next two are passed on from the analysis's meta. In the
  // last one zz is no candidate child, so the analysis ends without an error and the driver
  // supplies "no opinions" itself.
  const Case cases[] = {
      {"empty message", throwing, 1, R"({"available": false, "error": "runtime_error: "})"},
      {"error type", bad_type, 1, R"({"available": false, "error": "invalid_argument: text is not UTF-8"})"},
      {"budget 0", ops_answering(std::nullopt), 0, R"({"available": false, "error": "budget exhausted"})"},
      {"no tool result", ops_answering(std::nullopt), 1, R"({"available": false, "error": "no tool result"})"},
      {"all dropped", ops_answering(Json::parse(R"({"joints": [{"child": "zz", "joint_type": "fixed"}]})")), 1,
       R"({"available": false, "error": "no opinions"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Joints before = two_joints();
    const auto [after, report] = run_vlm_assist({}, before, std::nullopt, 2, c.budget, std::nullopt, c.ops);
    // A failure at any of these stages has to hand the joints back untouched.
    EXPECT_EQ(after, before);
    ASSERT_TRUE(report);
    EXPECT_EQ(util::json_dumps(*report), c.report);
  }
}

TEST(VlmAssist, UnavailableServiceIsNotAsked) {
  int analyses = 0;
  AssistOps ops = ops_answering(Json::parse(R"({"joints": []})"), &analyses);
  ops.available = [] { return false; };
  const auto [after, report] = run_vlm_assist({}, two_joints(), std::nullopt, 2, 1, std::nullopt, ops);
  EXPECT_EQ(after, two_joints());
  EXPECT_EQ(report, std::nullopt);
  // The availability check comes first, so the analysis is not even started.
  EXPECT_EQ(analyses, 0);
}

TEST(VlmAssist, OpinionsAreReconciledAndReportedInKeyOrder) {
  // Answers for b alone, so a shows that a joint without an opinion is left as it was.
  const Json answer = Json::parse(R"({"joints": [
      {"child": "b", "joint_type": "prismatic", "axis_label": "x", "actuated": true, "limit_min": 0, "limit_max": 80,
       "confidence": 0.9, "rationale": "a slide"}], "overall_notes": "a gantry"})");
  const auto [after, report] =
      run_vlm_assist({}, two_joints(), "m-2", 2, 1, "gantry.step", ops_answering(answer));
  ASSERT_TRUE(report);
  std::vector<std::string> keys;
  for (const auto& [k, v] : report->items()) keys.push_back(k);
  // The reconciliation's own entries come first, then "available", then meta in the order the
  // analysis wrote it; a reordering in either place shows up here.
  EXPECT_EQ(keys, (std::vector<std::string>{"agree", "adopted", "refined", "kept_engine", "limits_filled",
                                            "intent_filled", "disagreements", "opinions", "available", "model",
                                            "calls", "images", "candidates", "notes"}));
  EXPECT_EQ((*report)["adopted"], 1);
  EXPECT_EQ((*report)["model"], "m-2");
  EXPECT_EQ((*report)["calls"], 1);
  EXPECT_EQ((*report)["candidates"], 2);
  EXPECT_EQ((*report)["notes"], "a gantry");
  EXPECT_EQ(after[0], two_joints()[0]);
  EXPECT_EQ(after[1].kind, JointKind::PRISMATIC);
  EXPECT_EQ(after[1].axis, models::Vec3(0, 0, 1));  // its own axis stays
  ASSERT_TRUE(after[1].limits);
  // The answer's 80 is stored as 0.08, a thousandth, for this sliding joint.
  EXPECT_DOUBLE_EQ(after[1].limits->second, 0.08);
  EXPECT_EQ(after[1].actuated, true);
  // The label does not follow the "m-2" asked for above: the driver passes no model name to the
  // reconciliation.
  EXPECT_EQ(after[1].source, "vlm:haiku(default)");
}

TEST(VlmAssist, OpinionWantedOnlyWhenAskedOrSwitchedOnAndAvailable) {
  struct Case {
    std::optional<bool> asked;
    std::optional<std::string> use_vlm;
    bool probe;
    bool wanted;
    // Whether the probe may run at all, checked apart from the result.
    bool probed;
  };
  // An explicit answer wins over both the variable and the probe. Without one, "0" and "yes" count
  // as off just like an unset variable, and with "1" the probe decides.
  const Case cases[] = {
      {true, std::nullopt, false, true, false},  {false, "1", true, false, false},
      {std::nullopt, std::nullopt, true, false, false}, {std::nullopt, "0", true, false, false},
      {std::nullopt, "yes", true, false, false}, {std::nullopt, "1", true, true, true},
      {std::nullopt, "1", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use_vlm.value_or("unset"));
    test_support::ScopedEnv use_vlm("VANTOREL_USE_VLM", c.use_vlm);
    bool probed = false;
    // The comma expression notes that the probe ran and then returns the case's answer.
    EXPECT_EQ(opinion_wanted(c.asked, [&] { return probed = true, c.probe; }), c.wanted);
    EXPECT_EQ(probed, c.probed);
  }
  test_support::ScopedEnv use_vlm("VANTOREL_USE_VLM", "1");
  // The switch is on here, so the probe does run, and its exception has to turn into a plain no.
  EXPECT_FALSE(opinion_wanted(std::nullopt, []() -> bool { throw std::runtime_error("probe"); }));
}

}  // namespace
}  // namespace vantorel::vlm
