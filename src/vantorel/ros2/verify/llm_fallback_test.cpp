/*
 * Runs propose_fix against a local HTTP server with scripted answers and checks both sides: the
 * request that was sent and the proposal that came back. ScopedEnv sets the key and the switch for
 * one scope, at() points the options at the server, and the server's request log shows how often
 * and with what body it was called. The request counts matter as much as the results, since they
 * show that a failure is not tried again and that a switched-off path sends nothing.
 */
#include "vantorel/ros2/verify/llm_fallback.h"

#include <gtest/gtest.h>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/unicase.h"

namespace vantorel::ros2::verify {
namespace {

using test_support::FakeAnswer;
using test_support::FakeHttpServer;
using test_support::ScopedEnv;

// Outer spaces, quotes, a newline, a tab, non-ASCII letters and a backslash: trimming or wrong
// escaping on the way would change this text.
const std::string kEvidence = "  colcon: \"No module named 'x'\"\n\tüñí \\ end  ";

// The content is pasted in as raw JSON, so it must be a valid array by itself.
FakeAnswer reply_with(const std::string& content) {
  return FakeAnswer(200, R"({"content": )" + content + "}").typed("application/json");
}

ProposeOptions at(const FakeHttpServer& server, double timeout_s = 20.0) {
  ProposeOptions options;
  options.settings.base_url = server.url();
  options.settings.timeout_s = timeout_s;
  return options;
}

TEST(RepairProposal, SendsOneForcedToolCallWithTheEvidenceUnchanged) {
  ScopedEnv key("ANTHROPIC_API_KEY", "test-key");
  ScopedEnv on("VANTOREL_USE_LLM_FALLBACK", std::nullopt);
  FakeHttpServer server;
  server.on("POST", "/v1/messages",
            reply_with(R"([{"type": "text", "text": "thinking"},
                           {"type": "tool_use", "name": "propose_repair",
                            "input": {"diagnosis": "d", "patch_description": "p", "confidence": 0.4}}])"));
  const auto proposal = propose_fix(kEvidence, at(server));
  ASSERT_TRUE(proposal);
  EXPECT_EQ(*proposal, Json({{"diagnosis", "d"}, {"patch_description", "p"}, {"confidence", 0.4}}));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("x-api-key"), "test-key");
  const Json body = util::json_loads(log[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  // Items are listed in the order of the body, so this checks the sequence of the keys as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "tools", "tool_choice", "messages"}));
  EXPECT_EQ(body["model"], gate_default_model());
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body["system"], repair_system_prompt());
  EXPECT_EQ(util::py_len(repair_system_prompt()), 732u);
  // The first line break is also the start of the first blank line, so no single break comes
  // before the end of the first paragraph.
  EXPECT_EQ(repair_system_prompt().find("\n\n"), repair_system_prompt().find('\n'));
  EXPECT_EQ(body["tools"], Json::array({propose_repair_tool()}));
  EXPECT_EQ(body["tool_choice"], Json({{"type", "tool"}, {"name", "propose_repair"}}));
  EXPECT_EQ(body["messages"], Json::array({Json{{"role", "user"}, {"content", kEvidence}}}));
  EXPECT_EQ(util::json_dumps(propose_repair_tool()["input_schema"]["required"]),
            R"(["diagnosis", "patch_description", "confidence"])");
}

TEST(RepairProposal, ModelOverrideAndDefault) {
  ScopedEnv key("ANTHROPIC_API_KEY", "k");
  FakeHttpServer server;
  // An empty content list gives no proposal, but the request is still logged, and the test reads
  // the model and the token limit from there.
  server.on("POST", "/v1/messages", reply_with("[]"));
  ProposeOptions options = at(server);
  options.model = "";
  EXPECT_EQ(propose_fix("e", options), std::nullopt);
  options.model = "claude-other";
  options.max_tokens = 77;
  propose_fix("e", options);
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(util::json_loads(log[0].body)["model"], gate_default_model());
  EXPECT_EQ(util::json_loads(log[1].body)["model"], "claude-other");
  EXPECT_EQ(util::json_loads(log[1].body)["max_tokens"], 77);
}

TEST(RepairProposal, ACallOfAnotherToolIsPassedOver) {
  ScopedEnv key("ANTHROPIC_API_KEY", "k");
  FakeHttpServer server;
  server.on("POST", "/v1/messages",
            reply_with(R"([{"type": "tool_use", "name": "other", "input": {"a": 1}},
                           {"type": "tool_use", "name": "propose_repair", "input": {"diagnosis": "d", "extra": [1]}}])"));
  // Two required keys are missing and an unknown one is present, yet the input comes back as it
  // was given: the schema guides the model and is not enforced on the reply.
  EXPECT_EQ(propose_fix("e", at(server)), Json({{"diagnosis", "d"}, {"extra", Json::array({1})}}));
}

TEST(RepairProposal, EveryOtherAnswerIsNoProposalAfterOneRequest) {
  ScopedEnv key("ANTHROPIC_API_KEY", "k");
  // In the first answer the search stops at the first propose_repair call, whose input is a
  // string, so the valid one behind it is not used. The last answer arrives after 5 s, well past
  // the 0.5 s limit set below.
  const std::vector<FakeAnswer> answers = {
      reply_with(R"([{"type": "tool_use", "name": "other", "input": {"a": 1}},
                     {"type": "tool_use", "name": "propose_repair", "input": "text"},
                     {"type": "tool_use", "name": "propose_repair", "input": {"diagnosis": "late"}}])"),
      reply_with(R"([{"type": "text", "text": "no tool"}])"),
      FakeAnswer(429, "slow down"),
      FakeAnswer(529, "overloaded"),
      FakeAnswer(200, "not json"),
      FakeAnswer(200, "{}").delayed(std::chrono::seconds(5)),
  };
  for (const FakeAnswer& answer : answers) {
    SCOPED_TRACE(answer.body);
    // A new server for each answer starts the log at zero, so a size of 1 shows that even 429 and
    // 529 are not retried.
    FakeHttpServer server;
    server.on("POST", "/v1/messages", answer);
    EXPECT_EQ(propose_fix("e", at(server, 0.5)), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);
  }
  ProposeOptions refused;
  refused.settings.base_url = "http://127.0.0.1:" + std::to_string(test_support::closed_loopback_port());
  EXPECT_EQ(propose_fix("e", refused), std::nullopt);
  ProposeOptions plain_http;
  // Plain http is accepted for loopback addresses only, so this endpoint is turned down by the
  // check in propose_fix.
  plain_http.settings.base_url = "http://models.example.com";
  EXPECT_EQ(propose_fix("e", plain_http), std::nullopt);
}

TEST(RepairProposal, SwitchedOffOrWithoutAKeyNothingIsSent) {
  FakeHttpServer server;
  // This answer would give a valid proposal, so an empty result below can only come from the
  // checks made before sending.
  server.on("POST", "/v1/messages",
            reply_with(R"([{"type": "tool_use", "name": "propose_repair", "input": {"diagnosis": "d"}}])"));
  {
    ScopedEnv key("ANTHROPIC_API_KEY", "k");
    ScopedEnv off("VANTOREL_USE_LLM_FALLBACK", "0");
    EXPECT_FALSE(llm_fallback_available());
    EXPECT_EQ(propose_fix("e", at(server)), std::nullopt);
  }
  {
    ScopedEnv key("ANTHROPIC_API_KEY", "");
    EXPECT_FALSE(llm_fallback_available());
    EXPECT_EQ(propose_fix("e", at(server)), std::nullopt);
  }
  EXPECT_EQ(server.requests().size(), 0u);
  // Only the exact text \"0\" switches the path off; \"false\" and the empty string leave it on,
  // and each of the three values adds one request to the log.
  for (const char* value : {"false", "", "1"}) {
    ScopedEnv key("ANTHROPIC_API_KEY", "k");
    ScopedEnv on("VANTOREL_USE_LLM_FALLBACK", value);
    EXPECT_TRUE(propose_fix("e", at(server)).has_value()) << value;
  }
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace vantorel::ros2::verify
