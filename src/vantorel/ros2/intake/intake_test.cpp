// The prose intake over a scripted Messages API and once over the wire:
// the availability switch, the request it sends, the re-prompt sequence and
// the failures a caller tells apart.

#include "vantorel/ros2/intake/intake.h"

#include <gtest/gtest.h>

#include <deque>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/dotenv.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::intake {
namespace {

using test_support::ScopedEnv;

// A clean environment: no .env loaded yet (the working folder is empty), a
// key, the switch unset.
class IntakeEnv : public ::testing::Test {
 protected:
  // The reset runs before and after each test, so a .env loaded by one test cannot count as
  // already loaded in the next.
  void SetUp() override { dotenv::reset_loaded_for_testing(); }
  void TearDown() override { dotenv::reset_loaded_for_testing(); }
  test_support::TempDir tmp;
  // Declared after tmp because its initialiser reads tmp.path(). Members are destroyed in reverse,
  // so this scope ends before the folder's does.
  test_support::ScopedCwd cwd{tmp.path()};
  ScopedEnv base{"VANTOREL_VLM_BASE_URL", std::nullopt};
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test"};
  ScopedEnv use{"VANTOREL_USE_NL_INTAKE", std::nullopt};
};

// A reply that calls report_mission with `input`.
Json tool_reply(const Json& input) {
  // The text block comes first, so the parse has to look past it to find the call. The tool block
  // is therefore at index 1, which a test below relies on.
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", "here"}},
                                       Json{{"type", "tool_use"}, {"name", "report_mission"}, {"input", input}}})}};
}

// Only robot and task are given: validation has to accept a mission without the sensors, stacks
// and targets that the tool schema lists as required.
const Json kValid = {{"robot", {{"class", "diff_drive"}, {"source", "retrieved"}, {"drive", "diff_drive"}}},
                     {"task", {{"success", "reach the dock"}}}};
// Two different invalid missions let the retry test tell the latest validation error from an
// earlier one.
const Json kBadClass = {{"robot", {{"class", "spaceship"}}}, {"task", {{"success", "fly"}}}};
const Json kBadDistro = {{"targets", {{"distro", "iron"}}}, {"task", {{"success", "go"}}}};

// Replies served in turn (a Json, or a thrown error), every body recorded.
struct Scripted {
  std::deque<std::function<Json()>> replies;
  std::vector<Json> bodies;
  bool usable = true;

  void reply(Json j) { replies.push_back([j] { return j; }); }
  // Both callbacks capture `this`, so the Scripted must outlive the client and stay where it is.
  // `usable` is read at each call, so changing it reaches clients built earlier.
  IntakeClient client() {
    return {[this] { return usable; },
            [this](const Json& body) {
              // Recorded before the reply runs, so a reply that throws still counts as a sent
              // request.
              bodies.push_back(body);
              // Copied because pop_front destroys the original. At least one reply must be
              // scripted before any request, since front() on an empty deque is undefined.
              auto next = replies.front();
              // The last reply stays and answers every further request, so an unexpected retry
              // shows up as an extra body instead of emptying the queue.
              if (replies.size() > 1) replies.pop_front();
              return next();
            }};
  }
  std::string text_of(std::size_t i) const { return bodies.at(i)["messages"][0]["content"].get<std::string>(); }
};

// Takes the expected text from the validator itself, so the tests do not repeat its wording. A
// valid mission gives "", the same value the case table uses for "no error".
std::string validation_message(const Json& mission) {
  try {
    schema::validate_mission_spec(mission);
  } catch (const schema::SchemaValidationError& e) {
    return e.message();
  }
  return "";
}

TEST(IntakeConstants, SystemTextToolAndModel) {
  // A pinned length: an edit that makes the prompt longer or shorter has to update this number
  // too.
  EXPECT_EQ(system_prompt().size(), 1703u);
  EXPECT_EQ(system_prompt().find("\n\n\n"), std::string::npos);
  EXPECT_NE(system_prompt().back(), '\n');
  const Json& tool = report_mission_tool();
  EXPECT_EQ(util::json_dumps(Json::array({tool["name"], tool["description"]})),
            "[\"report_mission\", \"Report the extracted MissionSpec draft + field notes.\"]");
  const Json& input = tool["input_schema"];
  EXPECT_EQ(input["required"], Json::array({"mission", "notes"}));
  EXPECT_FALSE(input.contains("additionalProperties"));
  const Json& mission = input["properties"]["mission"];
  EXPECT_EQ(mission["required"], Json::array({"robot", "sensors", "stacks", "task", "targets"}));
  // The nullptr entry is JSON null, so the model can state that there is no navigation stack.
  EXPECT_EQ(mission["properties"]["stacks"]["properties"]["navigation"]["enum"], Json::array({"nav2", nullptr}));
  EXPECT_EQ(mission["properties"]["robot"]["properties"]["dimensions"]["properties"].size(), 6u);
  EXPECT_EQ(input["properties"]["notes"]["items"]["required"], Json::array({"field", "kind", "note"}));
}

TEST_F(IntakeEnv, AvailableOnlyTheExactZeroSwitchesOff) {
  struct Case {
    std::optional<std::string> use, key;
    bool expected;
  };
  // "false", "no" and even an empty switch leave the intake on, while an empty key counts the same
  // as a missing one.
  const Case cases[] = {{"0", "k", false},  {"false", "k", true}, {"no", "k", true},        {"", "k", true},
                        {std::nullopt, "k", true}, {std::nullopt, "", false}, {std::nullopt, std::nullopt, false}};
  Scripted s;
  const IntakeClient client = s.client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use.value_or("unset") + " / " + c.key.value_or("unset"));
    // These override the fixture's values for one pass, and nullopt unsets the variable.
    ScopedEnv use_env("VANTOREL_USE_NL_INTAKE", c.use);
    ScopedEnv key_env("ANTHROPIC_API_KEY", c.key);
    EXPECT_EQ(available(client), c.expected);
  }
  // The loop's overrides have ended, so the fixture's key and unset switch are back and only the
  // client's own answer can make this false.
  s.usable = false;
  EXPECT_FALSE(available(client));
  // Holds for all the calls above: availability is decided without sending a request.
  EXPECT_TRUE(s.bodies.empty());
}

TEST_F(IntakeEnv, KeyFromDotenvCounts) {
  // Hides the fixture's key, so the .env in the working folder is the only place a key can come
  // from.
  ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  tmp.write(".env", "ANTHROPIC_API_KEY=from-file\n");
  Scripted s;
  EXPECT_TRUE(available(s.client()));
}

// The refusal names each setting that can refuse the intake, and nothing
// this build does not use.
TEST(IntakeMessages, TheRefusalNamesWhatTheIntakeNeeds) {
  const std::string message = UNAVAILABLE_MESSAGE;
  for (const char* setting : {"ANTHROPIC_API_KEY", "VANTOREL_VLM_BASE_URL", "VANTOREL_USE_NL_INTAKE", "--plan"}) {
    EXPECT_NE(message.find(setting), std::string::npos) << setting;
  }
  EXPECT_EQ(message.find("package"), std::string::npos);
}

TEST_F(IntakeEnv, SwitchedOffOrKeylessParseSendsNothing) {
  // The range's element type is deduced from the first entry, which is why only that one spells it
  // out.
  for (const auto& [use, key] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"0", "k"},
                                 {std::nullopt, ""}}) {
    ScopedEnv use_env("VANTOREL_USE_NL_INTAKE", use);
    ScopedEnv key_env("ANTHROPIC_API_KEY", key);
    Scripted s;
    // A valid reply is ready, so a parse that did send would succeed and fail the error check
    // below.
    s.reply(tool_reply({{"mission", kValid}}));
    const IntakeClient client = s.client();
    EXPECT_EQ(test_support::error_of([&] { parse_mission("a rover", {.client = &client}); }), UNAVAILABLE_MESSAGE);
    EXPECT_TRUE(s.bodies.empty());
  }
}

TEST_F(IntakeEnv, RequestIsOneForcedCachedToolCall) {
  Scripted s;
  // One reply serves all three passes, because the script keeps its last entry.
  s.reply(tool_reply({{"mission", kValid}, {"notes", Json::array()}}));
  const IntakeClient client = s.client();
  // An unset and an empty model both fall back to default_model(); "claude-x" must go out
  // unchanged.
  for (const std::optional<std::string>& model : {std::optional<std::string>{}, std::optional<std::string>{""},
                                                   std::optional<std::string>{"claude-x"}}) {
    parse_mission("a rover", {.model = model, .client = &client});
    // Refers into `bodies`, so it holds only until the next parse appends and may reallocate the
    // vector.
    const Json& body = s.bodies.back();
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    // The expected order is not alphabetical, so this also requires Json to keep its keys in
    // insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "tools", "tool_choice", "messages"}));
    EXPECT_EQ(body["model"], model && !model->empty() ? *model : default_model());
    EXPECT_EQ(body["max_tokens"], 2048);
    // The cache mark sits on the system block and not on the message, since the prose changes from
    // call to call.
    EXPECT_EQ(body["system"], Json::array({Json{{"type", "text"},
                                                {"text", system_prompt()},
                                                {"cache_control", {{"type", "ephemeral"}}}}}));
    EXPECT_EQ(body["tools"], Json::array({report_mission_tool()}));
    EXPECT_EQ(body["tool_choice"], (Json{{"type", "tool"}, {"name", "report_mission"}}));
    EXPECT_EQ(body["messages"], Json::array({Json{{"role", "user"}, {"content", "a rover"}}}));
  }
}

TEST_F(IntakeEnv, ReplySequences) {
  const std::string prose = "a small rover that patrols the lab";
  // Builds on the original prose and not on the previous re-prompt, so errors must not pile up
  // over several retries.
  const auto reprompt = [&](const Json& bad) {
    return prose + "\n\n[Your previous attempt was invalid: " + validation_message(bad) +
           ". Re-extract the MissionSpec, fixing that specific problem.]";
  };
  struct Case {
    std::string name;
    std::vector<Json> missions;  // one tool reply each
    int max_retries;
    std::size_t requests;
    std::string error;  // empty: a result with the last mission
  };
  // max_retries counts re-prompts, not requests: 3 retries allow 1 + 3 = 4 requests, and 0 allows
  // one, so the valid second reply of "no retries" is never asked for. When all attempts fail, the
  // last one's error is reported.
  const Case cases[] = {
      {"valid", {kValid}, 1, 1, ""},
      {"invalid then valid", {kBadClass, kValid}, 1, 2, ""},
      {"invalid twice", {kBadClass, kBadDistro}, 1, 2, validation_message(kBadDistro)},
      {"no retries", {kBadClass, kValid}, 0, 1, validation_message(kBadClass)},
      {"three retries, all invalid", {kBadClass, kBadDistro, kBadClass, kBadDistro}, 3, 4,
       validation_message(kBadDistro)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    for (const Json& m : c.missions) s.reply(tool_reply({{"mission", m}, {"notes", Json::array()}}));
    const IntakeClient client = s.client();
    // Stays empty when parse_mission throws, which the success branch checks before it reads the
    // result.
    std::optional<IntakeResult> result;
    const std::string error =
        test_support::error_of([&] { result = parse_mission(prose, {.max_retries = c.max_retries, .client = &client}); });
    EXPECT_EQ(error, c.error);
    // Fatal on a mismatch, because the loop below indexes c.missions by request number and no case
    // expects more requests than it has missions.
    ASSERT_EQ(s.bodies.size(), c.requests);
    EXPECT_EQ(s.text_of(0), prose);
    // Each re-prompt carries the prose and the latest error alone.
    for (std::size_t i = 1; i < s.bodies.size(); ++i) EXPECT_EQ(s.text_of(i), reprompt(c.missions[i - 1]));
    if (c.error.empty()) {
      ASSERT_TRUE(result);
      // Compared with the validator's output, since the result holds the validated spec and not
      // the raw Json.
      EXPECT_EQ(result->mission, schema::validate_mission_spec(kValid));
      EXPECT_EQ(result->raw_prose, prose);
    }
  }
}

TEST_F(IntakeEnv, NoToolInputOrAFailedRequestIsCallFailed) {
  Scripted text_only;
  text_only.reply(Json{{"content", Json::array({Json{{"type", "text"}, {"text", "sorry"}}})}});
  IntakeClient client = text_only.client();
  try {
    // Three retries are allowed, yet one request is expected: a reply without the tool call ends
    // the parse, and only an invalid mission leads to a re-prompt.
    parse_mission("x", {.max_retries = 3, .client = &client});
    FAIL() << "no error";
  } catch (const IntakeUnavailableError& e) {
    EXPECT_EQ(e.message(), CALL_FAILED_MESSAGE);
    // No exception lies beneath this failure, so the error must not carry a nested one, unlike the
    // refused request further down.
    EXPECT_EQ(dynamic_cast<const std::nested_exception*>(&e), nullptr);
  }
  EXPECT_EQ(text_only.bodies.size(), 1u);

  // The first matching block decides, even when its input is no object.
  Scripted not_object;
  // The second block is a complete valid call, so a parse that skipped the malformed first one
  // would succeed here.
  not_object.reply(Json{{"content", Json::array({Json{{"type", "tool_use"}, {"name", "report_mission"}, {"input", "x"}},
                                                 tool_reply({{"mission", kValid}})["content"][1]})}});
  client = not_object.client();
  EXPECT_EQ(test_support::error_of([&] { parse_mission("x", {.client = &client}); }), CALL_FAILED_MESSAGE);

  Scripted refused;
  // The return type is spelled out because a lambda that only throws would deduce void, which does
  // not convert to std::function<Json()>.
  refused.replies.push_back([]() -> Json {
    throw util::HttpStatusError("HTTP 401", util::HttpResponse{401, "Unauthorized", {}, ""});
  });
  client = refused.client();
  try {
    parse_mission("x", {.client = &client});
    FAIL() << "no error";
  } catch (const IntakeUnavailableError& e) {
    EXPECT_EQ(e.message(), CALL_FAILED_MESSAGE);
    EXPECT_EQ(e.code(), std::string("intake_unavailable"));
    // The caller sees 503 whatever the upstream status was; the 401 survives only in the nested
    // cause.
    EXPECT_EQ(e.http_status(), 503);
    try {
      // Returns normally when nothing is nested, so reaching the next line means the cause was
      // lost.
      std::rethrow_if_nested(e);
      FAIL() << "no cause";
    } catch (const util::HttpStatusError& cause) {
      EXPECT_EQ(cause.status(), 401);
    }
  }
  EXPECT_EQ(refused.bodies.size(), 1u);
}

TEST_F(IntakeEnv, NotesAndTheReviewFlag) {
  const auto note = [](const char* kind) { return Json{{"field", "robot.drive"}, {"kind", kind}, {"note", "n"}}; };
  struct Case {
    Json notes;
    bool needs_review;
  };
  // One "conflict" or "ambiguous" note is enough to ask for review, while "inferred" never does.
  // The unknown kind "guessed" is kept as a note without raising the flag, and null notes read as
  // an empty list.
  const Case cases[] = {{nullptr, false},
                        {Json::array(), false},
                        {Json::array({note("inferred"), note("inferred")}), false},
                        {Json::array({note("inferred"), note("conflict")}), true},
                        {Json::array({note("ambiguous")}), true},
                        {Json::array({note("guessed")}), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes.dump());
    Scripted s;
    s.reply(tool_reply({{"mission", kValid}, {"notes", c.notes}}));
    const IntakeClient client = s.client();
    const IntakeResult r = parse_mission("p", {.client = &client});
    EXPECT_EQ(r.needs_review(), c.needs_review);
    EXPECT_EQ(r.notes.size(), c.notes.is_array() ? c.notes.size() : 0u);
  }
  // A note without "note" reads as empty text; one without "kind" fails the
  // parse although the mission was valid.
  EXPECT_EQ(FieldNote::from_dict({{"field", "f"}, {"kind", "inferred"}}).note, "");
  Scripted s;
  s.reply(tool_reply({{"mission", kValid}, {"notes", Json::array({Json{{"field", "f"}}})}}));
  const IntakeClient client = s.client();
  // The Json library's own error passes through here and is not turned into
  // IntakeUnavailableError.
  EXPECT_THROW(parse_mission("p", {.client = &client}), Json::out_of_range);

  const IntakeResult bare{schema::validate_mission_spec(kValid), {}, "p"};
  // An empty list has to be written as [] and not as null.
  EXPECT_EQ(util::json_dumps(bare.to_dict()["notes"]), "[]");
  std::vector<std::string> keys;
  // Kept in a variable because items() only refers to its object, and a temporary could be gone
  // before the loop runs.
  const Json dict = bare.to_dict();
  for (const auto& [k, v] : dict.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"mission", "notes", "raw_prose"}));
}

TEST_F(IntakeEnv, MissingMissionIsValidatedAsEmptyAndHumanoidPasses) {
  Scripted s;
  // The reply has no "mission" key, so the error must equal the one for an empty object. With no
  // retries the first failure is final.
  s.reply(tool_reply({{"notes", Json::array()}}));
  const IntakeClient client = s.client();
  EXPECT_EQ(test_support::error_of([&] { parse_mission("p", {.max_retries = 0, .client = &client}); }),
            validation_message(Json::object()));
  Scripted h;
  // Only the class changes; the drive stays diff_drive, and the pair must still validate.
  Json humanoid = kValid;
  humanoid["robot"]["class"] = "humanoid";
  h.reply(tool_reply({{"mission", humanoid}}));
  const IntakeClient hclient = h.client();
  EXPECT_EQ(parse_mission("p", {.client = &hclient}).mission.robot.cls, "humanoid");
}

TEST_F(IntakeEnv, OverTheWireWithTheDefaultClient) {
  test_support::FakeHttpServer server;
  server.on("POST", "/v1/messages",
            test_support::FakeAnswer{200, util::json_dumps(tool_reply({{"mission", kValid}, {"notes", Json::array()}}))}
                .typed("application/json"));
  // No client is passed below, so the request goes over real HTTP to whatever this variable names.
  ScopedEnv to_fake("VANTOREL_VLM_BASE_URL", server.url());
  const IntakeResult r = parse_mission("a rover");
  EXPECT_EQ(r.mission.robot.cls, "diff_drive");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The key is the one the fixture put in the environment.
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-test");
  const Json body = util::json_loads(requests[0].body);
  EXPECT_EQ(body["tool_choice"]["name"], "report_mission");
  EXPECT_EQ(body["max_tokens"], 2048);

  test_support::FakeHttpServer refusing;
  refusing.on("POST", "/v1/messages", test_support::FakeAnswer{401, "{\"error\": \"bad key\"}"});
  // Overrides to_fake for the rest of the test; the two scopes unwind in reverse order.
  ScopedEnv to_refusing("VANTOREL_VLM_BASE_URL", refusing.url());
  try {
    parse_mission("a rover");
    FAIL() << "no error";
  } catch (const IntakeUnavailableError& e) {
    EXPECT_EQ(e.message(), CALL_FAILED_MESSAGE);
    EXPECT_THROW(std::rethrow_if_nested(e), util::HttpStatusError);
  }
  // A 401 over the wire is not retried either.
  EXPECT_EQ(refusing.requests().size(), 1u);
}

}  // namespace
}  // namespace vantorel::ros2::intake
