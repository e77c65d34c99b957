/*
 * Drives analyze_assembly with scripted renderers and a scripted client, so neither rendering nor
 * a model call takes place. Script supplies the canned results and records what it was handed, and
 * the tests compare that record with the returned opinions and meta. They cover the early stops,
 * the order of the images and the filtering of the answer.
 */
#include "vantorel/vlm/analyze.h"

#include <gtest/gtest.h>

#include "vantorel/util/pytext.h"
#include "vantorel/vlm/client.h"

namespace vantorel::vlm {
namespace {

using models::JointKind;
using models::JointPrediction;

JointPrediction joint(std::string child, JointKind kind, double confidence = 0.5) {
  JointPrediction j;
  j.parent = "base";
  j.child = std::move(child);
  j.kind = kind;
  j.confidence = confidence;
  return j;
}

// Scripted renderers and client that count what they were asked.
struct Script {
  // The defaults make a run that succeeds without opinions: two views, a sheet and an empty joints
  // list. A test overrides just the part it is about.
  std::vector<std::string> views{"v1", "v2"};
  std::optional<std::string> sheet = "sheet";
  std::optional<Json> answer = Json::parse(R"({"joints": []})");
  // No test passes -99 as max_images, so a later 0 in max_images_seen shows that the renderer was
  // really handed 0.
  int view_calls = 0, sheet_calls = 0, calls = 0, max_images_seen = -99;
  std::vector<std::string> images_sent;
  std::optional<std::string> model_sent;
  std::string text_sent;

  // The lambdas capture this, so the Script has to outlive the returned operations and stay where
  // it is.
  AnalyzeOps ops() {
    AnalyzeOps o;
    o.render_views = [this](const Parts&, const Joints&, int max_images) {
      ++view_calls;
      max_images_seen = max_images;
      return views;
    };
    o.render_sheet = [this](const Parts&, const Joints&, const std::vector<const JointPrediction*>&) {
      ++sheet_calls;
      return sheet;
    };
    o.call = [this](const std::string& text, const std::vector<std::string>& images,
                    const std::optional<std::string>& model, std::string*) {
      ++calls;
      text_sent = text;
      images_sent = images;
      model_sent = model;
      return answer;
    };
    return o;
  }
};

const Joints kJoints{joint("a", JointKind::REVOLUTE), joint("rigid", JointKind::FIXED, 0.95),
                     joint("b", JointKind::FIXED, 0.3)};

TEST(VlmAnalyze, EarlyStopsReportWhatTheyReached) {
  struct Case {
    const char* name;
    Joints joints;
    int budget;
    std::vector<std::string> views;
    std::optional<std::string> sheet;
    std::optional<Json> answer;
    std::string meta_tail;  // after "model"
    int calls;
  };
  const Json no_joints = Json::parse(R"({"overall_notes": "x"})");
  // The cases are ordered by how far the run gets, and the counts grow to match. In the last one a
  // sheet without views makes 1 image, and a budget of 5 still leads to one call.
  const Case cases[] = {
      {"budget 0", kJoints, 0, {"v"}, "s", std::nullopt,
       R"("calls": 0, "images": 0, "candidates": 0, "error": "budget exhausted"})", 0},
      {"budget -1", kJoints, -1, {"v"}, "s", std::nullopt,
       R"("calls": 0, "images": 0, "candidates": 0, "error": "budget exhausted"})", 0},
      {"no candidates", {joint("rigid", JointKind::FIXED, 0.9)}, 1, {"v"}, "s", std::nullopt,
       R"("calls": 0, "images": 0, "candidates": 0, "error": "no candidate joints"})", 0},
      {"nothing rendered", kJoints, 1, {}, std::nullopt, std::nullopt,
       R"("calls": 0, "images": 0, "candidates": 2, "error": "render unavailable"})", 0},
      {"client gave nothing", kJoints, 1, {"v"}, "s", std::nullopt,
       R"("calls": 1, "images": 2, "candidates": 2, "error": "no tool result"})", 1},
      {"empty answer", kJoints, 1, {"v"}, "s", Json::object(),
       R"("calls": 1, "images": 2, "candidates": 2, "error": "no tool result"})", 1},
      {"answer without joints", kJoints, 5, {}, "s", no_joints,
       R"("calls": 1, "images": 1, "candidates": 2, "error": "no tool result"})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.views = c.views;
    script.sheet = c.sheet;
    script.answer = c.answer;
    const auto [opinions, meta] = analyze_assembly({}, c.joints, {.budget_calls = c.budget}, script.ops());
    EXPECT_TRUE(opinions.empty());
    // Compared as text, so the order of the keys is checked along with their values.
    EXPECT_EQ(util::json_dumps(meta), "{\"model\": " + util::json_dumps(Json(default_model())) + ", " + c.meta_tail);
    EXPECT_EQ(script.calls, c.calls);
    // A stop before rendering must not have cost a render.
    if (c.budget < 1 || std::string(c.name) == "no candidates") {
      EXPECT_EQ(script.view_calls + script.sheet_calls, 0);
    }
  }
}

TEST(VlmAnalyze, ImagesAreTheViewsThenTheSheet) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"v1", "v2"}, {"v1", "v2", "sheet"}}, {{}, {"sheet"}}, {{"v1"}, {"v1", "sheet"}}};
  for (const auto& [views, sent] : cases) {
    Script script;
    script.views = views;
    const auto [opinions, meta] =
        analyze_assembly({}, kJoints, {.model = "m-1", .max_images = 0, .source_name = "arm.step"}, script.ops());
    EXPECT_EQ(script.images_sent, sent);
    EXPECT_EQ(meta["images"], sent.size());
    // The limit is passed on unchanged. The scripted renderer ignores it and returns its views
    // anyway, which shows that the analysis does not trim the list itself.
    EXPECT_EQ(script.max_images_seen, 0);
    EXPECT_EQ(script.model_sent, "m-1");
    EXPECT_EQ(meta["model"], "m-1");
    EXPECT_TRUE(script.text_sent.starts_with("Source CAD file: 'arm.step'"));
    EXPECT_EQ(util::json_dumps(meta).find("error"), std::string::npos);
  }
  Script empty_model;
  const auto [ops, meta] = analyze_assembly({}, kJoints, {.model = ""}, empty_model.ops());
  EXPECT_EQ(meta["model"], default_model());
  EXPECT_EQ(empty_model.model_sent, "");  // the client resolves it the same way
}

TEST(VlmAnalyze, KeepsOnlyExactCandidateChildrenAndCutsTheNotes) {
  Script script;
  std::string notes;
  for (int i = 0; i < 250; ++i) notes += "\xC3\xA9x";  // 500 code points, 750 bytes
  // b is answered twice and the later entry wins. The text, the number and the array are not
  // objects, A differs in case from the candidate a, and rigid is no candidate, so none of these
  // adds an opinion.
  script.answer = Json{{"joints", Json::parse(R"([
      {"child": "b", "joint_type": "fixed", "confidence": 0.2},
      "a text", 7, [1, 2],
      {"child": "A", "joint_type": "revolute"},
      {"child": " a", "joint_type": "revolute"},
      {"child": "rigid", "joint_type": "revolute"},
      {"child": "a", "joint_type": "hinge"},
      {"child": "a", "joint_type": "revolute", "confidence": 0.9},
      {"child": "b", "joint_type": "prismatic", "confidence": 0.4}
  ])")},
                       {"overall_notes", notes}};
  const auto [opinions, meta] = analyze_assembly({}, kJoints, {}, script.ops());
  ASSERT_EQ(opinions.size(), 2u);
  // b stays first although its kept answer came last: a replacement takes the place of the earlier
  // entry.
  EXPECT_EQ(opinions.items()[0].child, "b");
  EXPECT_EQ(opinions.items()[0].joint_type, "prismatic");
  EXPECT_EQ(opinions.items()[1].child, "a");
  const std::string kept = meta["notes"];
  // A pair takes three bytes, two for the accented letter and one for the x, so 150 pairs are 450
  // bytes; a limit counted in bytes would cut elsewhere.
  EXPECT_EQ(kept, notes.substr(0, 450));  // 150 pairs: 300 code points
  EXPECT_EQ(script.calls, 1);

  Script none;
  // A joints value of the wrong type passes the check for the key and is read as zero opinions, so
  // the run ends normally, with empty notes and no error.
  none.answer = Json::parse(R"({"joints": "not a list"})");
  const auto [nothing, meta2] = analyze_assembly({}, kJoints, {}, none.ops());
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(meta2["notes"], "");
  EXPECT_FALSE(meta2.contains("error"));
}

}  // namespace
}  // namespace vantorel::vlm
