/*
 * Runs create_message against a local fake server and checks both what was sent and how each
 * failure surfaces, then checks tool_call_input on literal replies. Each failure case points the
 * client at its own server or address, so the request count of the 429 case is not mixed with the
 * others.
 */
#include "vantorel/vlm/messages.h"

#include <gtest/gtest.h>

#include "test_support/fake_http.h"
#include "vantorel/util/http.h"
#include "vantorel/util/pytext.h"

namespace vantorel::vlm {
namespace {

using test_support::FakeAnswer;
using test_support::FakeHttpServer;

const Json kBody = Json{{"model", "m"}, {"max_tokens", 10}, {"messages", Json::array()}};

TEST(MessagesExchange, SendsTheBodyAsGivenWithTheKeyInItsHeaderOnly) {
  FakeHttpServer server;
  server.on("POST", "/v1/messages", FakeAnswer(200, R"({"content": []})").typed("application/json"));
  // The added slash makes the base end in "/"; the request matches the registered "/v1/messages"
  // only if the client strips it.
  const Json reply = create_message(kBody, "secret-key", {.base_url = server.url() + "/"});
  EXPECT_EQ(reply, Json({{"content", Json::array()}}));
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(util::json_loads(log[0].body), kBody);
  EXPECT_EQ(log[0].header("x-api-key"), "secret-key");
  EXPECT_EQ(log[0].header("anthropic-version"), std::string(kApiVersion));
  EXPECT_EQ(log[0].body.find("secret-key"), std::string::npos);
}

TEST(MessagesExchange, FailuresKeepTheirKindAndAreNeverRetried) {
  FakeHttpServer server;
  server.on("POST", "/v1/messages", FakeAnswer(429, "slow down"));
  try {
    create_message(kBody, "k", {.base_url = server.url()});
    FAIL() << "a 429 must throw";
  } catch (const util::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 429);
  }
  // Exactly one logged request after the 429 shows that the client did not try again.
  EXPECT_EQ(server.requests().size(), 1u);

  FakeHttpServer garbage;
  garbage.on("POST", "/v1/messages", FakeAnswer(200, "not json"));
  EXPECT_THROW(create_message(kBody, "k", {.base_url = garbage.url()}), MessagesReplyError);
  FakeHttpServer list;
  // This is valid JSON, so it passes the parser and fails on the object check, unlike "not json"
  // above.
  list.on("POST", "/v1/messages", FakeAnswer(200, "[1]"));
  EXPECT_THROW(create_message(kBody, "k", {.base_url = list.url()}), MessagesReplyError);

  FakeHttpServer slow;
  slow.on("POST", "/v1/messages", FakeAnswer(200, "{}").delayed(std::chrono::seconds(5)));
  // The 0.3 s limit runs out long before the answer that is held back for 5 s.
  EXPECT_THROW(create_message(kBody, "k", {.base_url = slow.url(), .timeout_s = 0.3}), util::HttpError);

  const std::string refused = "http://127.0.0.1:" + std::to_string(test_support::closed_loopback_port());
  EXPECT_THROW(create_message(kBody, "k", {.base_url = refused}), util::HttpUnreachableError);
  // The key would cross the network in clear.
  EXPECT_THROW(create_message(kBody, "k", {.base_url = "http://models.example.com"}), std::invalid_argument);
  // A line break in the key would end its header and begin another. The address is the fake
  // server's own, so the exception comes from the key and not from the address check.
  EXPECT_THROW(create_message(kBody, "k\r\nx-evil: 1", {.base_url = server.url()}), std::invalid_argument);
}

TEST(MessagesExchange, ToolCallInputTakesTheFirstCallOfThatName) {
  const Json reply = util::json_loads(R"({"content": [
      {"type": "text", "text": "thinking"},
      {"type": "tool_use", "name": "other", "input": {"a": 1}},
      {"type": "tool_use", "name": "edit_plan", "input": {"b": 2}},
      {"type": "tool_use", "name": "edit_plan", "input": {"c": 3}}]})");
  // The text block has no name and the next call has another one, so both are skipped; of the two
  // edit_plan calls the earlier gives {"b": 2}.
  EXPECT_EQ(tool_call_input(reply, "edit_plan"), Json({{"b", 2}}));
  EXPECT_EQ(tool_call_input(reply, "missing"), std::nullopt);
  // The name matches but the input is an array, which gives no value instead of an array the
  // caller would have to check.
  EXPECT_EQ(tool_call_input(util::json_loads(R"({"content": [{"type": "tool_use", "name": "t", "input": [1]}]})"), "t"),
            std::nullopt);
  EXPECT_EQ(tool_call_input(Json::array(), "t"), std::nullopt);
}

}  // namespace
}  // namespace vantorel::vlm
