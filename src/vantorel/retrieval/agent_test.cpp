/*
 * Pins the describe agent at two levels: its keyword rules and delta check called directly, and
 * the whole edit run against a local HTTP server that plays the model's endpoint. Most expected
 * plans are written as changed keys laid over one shared plan, and plans are mostly compared as
 * dumped JSON text, so key order counts as well as values. The environment decides whether a
 * request is sent, so tests that run an edit set or clear the API key before calling the agent.
 */
#include "vantorel/retrieval/agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"

namespace vantorel::retrieval {
namespace {

using test_support::FakeAnswer;
using test_support::FakeHttpServer;
using test_support::ScopedEnv;

TEST(DescribeAgent, NamedPick) {
  // A stored substring may sit inside a longer word: "spotlight" is one token, yet it gives spot.
  // Both "unitree a1" and "unitree_a1" yield the token a1, since a space and an underscore each
  // end a token.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"a ur5e", "ur5"},          {"franka panda", "panda"},   {"UR10e", "ur10"},
      {"a ur16e", "ur10"},        {"so-arm 100", "so_arm"},    {"unitree a1", "a1"},
      {"unitree_a1", "a1"},       {"speed limit", "racecar"},  {"a spotlight", "spot"},
      {"a panda next to a ur5", "panda"}, {"", std::nullopt}, {"a wheeled rover", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(detect_named_pick(text), want) << text;
}

TEST(DescribeAgent, NoGripper) {
  // A line break does not end a sentence but a full stop does, so "no\ngripper" is true and "no.
  // gripper" false. "with no gripper" is false because "with" is an addition word followed by a
  // gripper word. "hand" is a gripper word too, so "add a hand" cancels the removal before it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a ur5 without a gripper", true},    {"A UR5 WITHOUT A GRIPPER", true},
      {"drop the ee", true},                {"no grippers", true},
      {"a panda minus the end-effector", true}, {"a panda sans endeffector", true},
      {"no\ngripper", true},                {"a ur5 with no gripper", false},
      {"no. gripper", false},               {"a ur5 without a hand. add a gripper", false},
      {"remove the gripper and add a hand", false}, {"", false}, {"a panda", false}};
  for (const auto& [text, want] : cases) EXPECT_EQ(detect_no_gripper(text), want) << text;
  EXPECT_EQ(util::json_dumps(plan_from_text("a franka panda without its hand")),
            R"({"pick": "panda", "no_gripper": true})");
  EXPECT_EQ(util::json_dumps(plan_from_text("")), R"({"pick": null, "no_gripper": false})");
}

// "extra" plays a caller's own key that must come through each edit. There is no "drive" here, so
// an edit that sets one appends it at the end.
const Json kPlan = util::json_loads(
    R"({"text": "a panda", "pick": "panda", "no_gripper": false, "sensors": ["camera"], "extra": {"k": 1}})");

// The plan after the edit, as the keys that changed.
Json with(const std::string& changes) {
  // Assigning to a key the plan has keeps its place, and a new key goes last, which is the order
  // the dumps are compared in. Values are replaced whole, so a case has to spell out its full
  // sensor list.
  Json out = kPlan;
  const Json delta = util::json_loads(changes);
  for (const auto& [k, v] : delta.items()) out[k] = v;
  return out;
}

TEST(DescribeAgent, KeywordEdits) {
  // With a key in the environment these calls, which use the default settings, would go to the
  // public endpoint.
  const ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  const std::string before = util::json_dumps(kPlan);
  // The rules match words, not meaning. "simulation" contains "imu" and so adds that sensor, "3d
  // lidar" adds the 2D type as well, and "not legged" still sets legged. "add a lidar, no camera"
  // ends with no sensors at all, while "lidar please" has no adding word and changes nothing.
  // "with no gripper" does remove the gripper here, unlike in detect_no_gripper.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"remove the gripper", R"({"no_gripper": true})"},
      {"use a UR5 instead", R"({"pick": "ur5"})"},
      {"add a lidar", R"({"sensors": ["camera", "lidar_2d"]})"},
      {"make it legged", R"({"drive": "legged"})"},
      {"add a lidar to the ur10", R"({"pick": "ur10", "sensors": ["camera", "lidar_2d"]})"},
      {"add a 3d lidar", R"({"sensors": ["camera", "lidar_2d", "lidar_3d"]})"},
      {"add a depth camera", R"({"sensors": ["camera", "depth_camera"]})"},
      {"add an rgb-d camera", R"({"sensors": ["camera", "depth_camera"]})"},
      {"add a lidar for the simulation", R"({"sensors": ["camera", "lidar_2d", "imu"]})"},
      {"add a lidar, no camera", R"({"sensors": []})"},
      {"lidar please", "{}"},
      {"add a camera", "{}"},
      {"put the gripper back", R"({"no_gripper": false})"},
      {"with no gripper", R"({"no_gripper": true})"},
      {"remove the gripper and add a hand", R"({"no_gripper": true})"},
      {"a differential drive with steering", R"({"drive": "diff_drive"})"},
      {"turn it into a robot dog", R"({"drive": "legged"})"},
      {"not legged", R"({"drive": "legged"})"},
      {"hello", "{}"}};
  for (const auto& [instruction, changes] : cases) {
    const auto [plan, source] = apply_nl_edit(kPlan, instruction);
    EXPECT_EQ(source, "heuristic");
    EXPECT_EQ(util::json_dumps(plan), util::json_dumps(with(changes))) << instruction;
  }
  EXPECT_EQ(util::json_dumps(kPlan), before);

  // The shared plan already has false, so only a plan that starts with true shows that "put the
  // gripper back" changes the value.
  Json gripless = kPlan;
  gripless["no_gripper"] = true;
  EXPECT_EQ(apply_nl_edit(gripless, "put the gripper back").first.at("no_gripper"), false);
  // Null sensors count as an empty list. The phrase "depth camera" names two types, depth_camera
  // and camera; the second shows only here because the shared plan already has it.
  const Json bare = util::json_loads(R"({"text": "x", "sensors": null})");
  EXPECT_EQ(util::json_dumps(apply_nl_edit(bare, "add a depth camera").first),
            R"({"text": "x", "sensors": ["depth_camera", "camera"]})");
  // Removal takes out each copy of the type, not just the first.
  EXPECT_EQ(util::json_dumps(apply_nl_edit(util::json_loads(R"({"sensors": ["imu", "camera", "imu"]})"),
                                           "drop the imu").first),
            R"({"sensors": ["camera"]})");
  // Even an edit that matches nothing writes the "sensors" key.
  EXPECT_EQ(util::json_dumps(apply_nl_edit(Json::object(), "").first), R"({"sensors": []})");
}

// A text block comes before the tool call, so the agent has to look past the first content block.
// The input is pasted in unquoted and must itself be valid JSON.
std::string tool_reply(const std::string& input) {
  return R"({"content": [{"type": "text", "text": "ok"}, {"type": "tool_use", "id": "t1", "name": "edit_plan", "input": )" +
         input + "}]}";
}

// Members are initialised in declaration order, so the server must stay above the settings that
// take its address. The model variable is unset to make requests carry the default model name.
struct Model {
  FakeHttpServer server;
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test"};
  ScopedEnv model{"VANTOREL_INTAKE_MODEL", std::nullopt};
  AgentSettings settings{.base_url = server.url()};
  void answer(FakeAnswer a) { server.on("POST", "/v1/messages", a.typed("application/json")); }
};

TEST(DescribeAgent, ModelEditReplacesTheKeywordResultWhole) {
  Model m;
  // The keyword rules alone would set no_gripper to true for this instruction. The model's null
  // leaves it false, which shows that the two results are not merged.
  m.answer(FakeAnswer(200, tool_reply(R"({"drive": "legged", "no_gripper": null})")));
  const auto [plan, source] = apply_nl_edit(kPlan, "remove the gripper, it's 'legged'", m.settings);
  EXPECT_EQ(source, "llm");
  EXPECT_EQ(util::json_dumps(plan), util::json_dumps(with(R"({"drive": "legged"})")));
  const auto requests = m.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
  const std::string tool =
      R"({"name": "edit_plan", "description": "Update the robot build plan from the user's instruction.", )"
      R"("input_schema": {"type": "object", "additionalProperties": false, "properties": {)"
      R"("pick": {"type": ["string", "null"], "description": "A specific robot to use, e.g. ur5, panda, spot; null to keep."}, )"
      R"("no_gripper": {"type": ["boolean", "null"], "description": "true to remove the gripper, false to keep, null=unchanged."}, )"
      R"("drive": {"type": ["string", "null"], "description": "Change the base locomotion; null=unchanged.", )"
      R"("enum": ["diff_drive", "ackermann", "legged", null]}, )"
      R"("add_sensors": {"type": "array", "items": {"type": "string"}, "description": "Sensor types to add (lidar_2d, camera, ...)."}, )"
      R"("remove_sensors": {"type": "array", "items": {"type": "string"}, "description": "Sensor types to remove."}}}})";
  // The plan appears as a Python literal, with single quotes and False. The instruction follows
  // the same quoting rule: it holds single quotes, so it is wrapped in double quotes, escaped here
  // as they stand in the JSON body.
  const std::string content =
      "Current plan: {'text': 'a panda', 'pick': 'panda', 'no_gripper': False, 'sensors': ['camera'], "
      "'extra': {'k': 1}}. User instruction: \\\"remove the gripper, it's 'legged'\\\". Return only the deltas.";
  // Parsing and dumping the body again evens out its spacing but still checks its key order.
  EXPECT_EQ(util::json_dumps(util::json_loads(requests[0].body)),
            R"({"model": "claude-haiku-4-5", "max_tokens": 400, "tools": [)" + tool +
                R"(], "tool_choice": {"type": "tool", "name": "edit_plan"}, "messages": [{"role": "user", "content": ")" +
                content + "\"}]}");
}

TEST(DescribeAgent, ModelDeltas) {
  // Null and the empty string both mean unchanged. Additions come before removals: camera plus
  // lidar_2d and imu, less imu and camera, leaves lidar_2d, and the repeated lidar_2d is added
  // once. Empty deltas give an unchanged copy, not a refusal.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"no_gripper": false, "pick": "ur5"})", R"({"pick": "ur5"})"},
      {R"({"no_gripper": true, "pick": null, "drive": ""})", R"({"no_gripper": true})"},
      {R"({"add_sensors": ["lidar_2d", "imu", "lidar_2d"], "remove_sensors": ["imu", "camera"]})",
       R"({"sensors": ["lidar_2d"]})"},
      {"{}", "{}"},
      // Unknown names and wrong shapes leave the keyword result.
      {R"({"pick": "zorg"})", std::nullopt},
      {R"({"drive": "hover"})", std::nullopt},
      {R"({"add_sensors": ["sonar"]})", std::nullopt},
      {R"({"add_sensors": "lidar_2d"})", std::nullopt},
      {R"({"no_gripper": "yes"})", std::nullopt},
      {R"(["drive"])", std::nullopt}};
  for (const auto& [deltas, changes] : cases) {
    const std::optional<Json> got = apply_edit_deltas(kPlan, util::json_loads(deltas));
    if (!changes) {
      EXPECT_FALSE(got) << deltas;
    } else {
      ASSERT_TRUE(got) << deltas;
      EXPECT_EQ(util::json_dumps(*got), util::json_dumps(with(*changes))) << deltas;
    }
  }
}

// Each block builds its own server, so request counts and scripted answers do not carry over.
TEST(DescribeAgent, EveryFailureLeavesTheKeywordEdit) {
  const Json keyword = with(R"({"drive": "legged"})");
  {
    Model m;
    m.answer(FakeAnswer(400, R"({"type": "error"})"));
    const auto [plan, source] = apply_nl_edit(kPlan, "make it legged", m.settings);
    EXPECT_EQ(source, "heuristic");
    EXPECT_EQ(plan, keyword);
    // One request means that the error reply was not retried.
    EXPECT_EQ(m.server.requests().size(), 1u);
  }
  {
    Model m;
    // This overrides the unset variable in Model. An empty model name is sent as it is, not
    // replaced by the default.
    const ScopedEnv empty_model("VANTOREL_INTAKE_MODEL", "");
    m.answer(FakeAnswer(200, tool_reply(R"({"pick": "zorg"})")));
    EXPECT_EQ(apply_nl_edit(kPlan, "make it legged", m.settings).second, "heuristic");
    EXPECT_EQ(util::json_loads(m.server.requests().at(0).body).at("model"), "");
  }
  {
    Model m;
    m.answer(FakeAnswer(200, R"({"content": [{"type": "text", "text": "no tool"}]})"));
    EXPECT_EQ(apply_nl_edit(kPlan, "make it legged", m.settings).second, "heuristic");
  }
  {
    Model m;
    // An empty key counts as no key: the scripted answer would give ackermann, but no request
    // reaches the server.
    const ScopedEnv no_key("ANTHROPIC_API_KEY", "");
    m.answer(FakeAnswer(200, tool_reply(R"({"drive": "ackermann"})")));
    EXPECT_EQ(apply_nl_edit(kPlan, "make it legged", m.settings), std::make_pair(keyword, std::string("heuristic")));
    EXPECT_TRUE(m.server.requests().empty());
  }
  {
    // Only a loopback host may stand in for the public endpoint.
    const ScopedEnv key("ANTHROPIC_API_KEY", "sk-test");
    // Calling edit_llm directly makes a refusal visible as none; apply_nl_edit would hide it
    // behind the keyword plan.
    EXPECT_FALSE(edit_llm(kPlan, "make it legged", {.base_url = "http://example.com"}));
    EXPECT_FALSE(edit_llm(kPlan, "make it legged", {.base_url = "http://user@127.0.0.1:1"}));
  }
}

}  // namespace
}  // namespace vantorel::retrieval
