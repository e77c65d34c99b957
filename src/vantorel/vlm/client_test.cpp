/*
 * Runs the client against a fake HTTP server in the test process and against environment variables
 * set for each test. The fixture tests cover the decision whether a call may be attempted and
 * where its settings come from, working in an empty temporary directory so that no real .env file
 * there interferes. The others check the exact request on the wire and how each kind of reply
 * becomes a tool input or a failure text. Where something must not be sent, the server's request
 * log is the proof.
 */
#include "vantorel/vlm/client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/dotenv.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"
#include "vantorel/vlm/schema.h"

namespace vantorel::vlm {
namespace {

using test_support::FakeAnswer;
using test_support::FakeHttpServer;
using test_support::ScopedEnv;

// A clean environment for the switch: no .env loaded yet, the public
// endpoint, and the key and switch as each test sets them.
class VlmClientEnv : public ::testing::Test {
 protected:
  // Whether a .env file was loaded is remembered by the process, so it is reset on both sides: a
  // test neither inherits an earlier load nor leaves its own behind.
  void SetUp() override { dotenv::reset_loaded_for_testing(); }
  void TearDown() override { dotenv::reset_loaded_for_testing(); }
  // The order of the members matters: cwd is built from tmp's path, and reverse destruction ends
  // cwd before the directory.
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd{tmp.path()};
  // nullopt stands for an unset variable, which the cases below keep apart from an empty one.
  ScopedEnv base{"VANTOREL_VLM_BASE_URL", std::nullopt};
  ScopedEnv key{"ANTHROPIC_API_KEY", std::nullopt};
  ScopedEnv use{"VANTOREL_USE_VLM", std::nullopt};
};

TEST_F(VlmClientEnv, AvailableFollowsTheSwitchTheKeyAndTheEndpoint) {
  struct Case {
    std::optional<std::string> use_vlm, key, base_url;
    bool expected;
  };
  // Just the exact text "0" switches the feature off; "0 ", "" and "false" leave it on. An empty
  // key counts like an unset one. The loopback addresses need no listener, since available() sends
  // no request.
  const Case cases[] = {
      {"0", "k", std::nullopt, false},
      {"0 ", "k", std::nullopt, true},
      {"1", "k", std::nullopt, true},
      {"", "k", std::nullopt, true},
      {"false", "k", std::nullopt, true},
      {std::nullopt, "k", std::nullopt, true},
      {std::nullopt, "", std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, false},
      {std::nullopt, "k", "http://127.0.0.1:9", true},
      {std::nullopt, "k", "http://localhost:9/", true},
      {std::nullopt, "k", "http://models.example.com", false},  // the key would cross the network in clear
      {std::nullopt, "k", "https://models.example.com", true},
      {std::nullopt, "k", "ftp://127.0.0.1", false},
      {std::nullopt, "k", "https://user:pw@models.example.com", false},
      {std::nullopt, "k", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.use_vlm.value_or("unset") + " / " + c.key.value_or("unset") + " / " + c.base_url.value_or("-"));
    // Made anew for each case and on top of the fixture's unset values, so no case sees the
    // settings of the one before.
    ScopedEnv use_vlm("VANTOREL_USE_VLM", c.use_vlm);
    ScopedEnv api_key("ANTHROPIC_API_KEY", c.key);
    ScopedEnv base_url("VANTOREL_VLM_BASE_URL", c.base_url);
    EXPECT_EQ(available(), c.expected);
  }
}

TEST_F(VlmClientEnv, KeyFromDotenvCountsButTheEndpointNeverComesFromIt) {
  FakeHttpServer server;
  server.on("POST", "/v1/messages", FakeAnswer{200, "{}"});
  // The file goes into the current directory before available() looks for it. It names both the
  // key and an endpoint, and only the key may take effect.
  tmp.write(".env", "ANTHROPIC_API_KEY=from-file\nVANTOREL_VLM_BASE_URL=" + server.url() + "\n");
  EXPECT_TRUE(available());
  // The file has been loaded by now, and its address is still ignored in favour of the public one.
  EXPECT_EQ(default_client_settings().base_url, kPublicBaseUrl);
  {
    // The same address from the real environment is accepted, and it is passed on with its final
    // slash unchanged.
    ScopedEnv real("VANTOREL_VLM_BASE_URL", server.url() + "/");
    EXPECT_EQ(default_client_settings().base_url, server.url() + "/");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(VlmClient, ImageBlocksCarryStandardBase64) {
  // The lengths cover all three remainders of a division by three: no padding, "==" and "=". The
  // last case has high bytes, which would go wrong if they were sign-extended.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\x00", "//4A"}};
  for (const auto& [bytes, encoded] : cases) {
    SCOPED_TRACE(encoded);
    // The table's string was made from a C literal and ends before its zero byte, so the three
    // bytes are built again here with an explicit length.
    const std::string raw = encoded == "//4A" ? std::string("\xff\xfe\x00", 3) : bytes;
    EXPECT_EQ(util::json_dumps(image_block(raw)),
              R"({"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": ")" + encoded +
                  R"("}})");
  }
}

// Counts characters rather than bytes, as the system text holds a dash that takes three bytes in
// UTF-8. It stops at the first position that next_code_point rejects.
std::size_t code_points(const std::string& text) {
  std::size_t n = 0, pos = 0;
  char32_t cp = 0;
  while (pos < text.size() && util::next_code_point(text, pos, cp)) ++n;
  return n;
}

Json tool_reply(const Json& content) { return Json{{"type", "message"}, {"content", content}}; }

TEST(VlmClient, SendsOneForcedToolRequestWithImagesThenText) {
  FakeHttpServer server;
  const Json input = Json::parse(R"({"joints": [{"child": "a", "joint_type": "revolute"}]})");
  server.on("POST", "/v1/messages",
            FakeAnswer(200, util::json_dumps(tool_reply(Json::array(
                                {Json{{"type", "tool_use"}, {"name", "report_joints"}, {"input", input}}}))))
                .typed("application/json"));
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test-123");
  // The final slash checks the joining of address and path: the server must see /v1/messages
  // without a doubled slash.
  const ClientSettings settings{.base_url = server.url() + "/"};
  const std::string png1("\x89PNG\r\n\x1a\n", 8), png2 = "xy";
  // The first call uses the default model and two images; the second names a model and has no
  // images, so both forms of the body get checked.
  EXPECT_EQ(call_report_joints("the text", {png1, png2}, std::nullopt, 2048, settings), input);
  EXPECT_EQ(call_report_joints("only text", {}, "my-model", 99, settings), input);

  const auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/messages");
  EXPECT_EQ(log[0].header("x-api-key"), "sk-test-123");
  EXPECT_EQ(log[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  const Json body = Json::parse(log[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  // The keys are compared in order, which holds only while the Json type keeps insertion order;
  // sorted keys would put max_tokens first.
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "max_tokens", "system", "tools", "tool_choice", "messages"}));
  EXPECT_EQ(body["model"], default_model());
  EXPECT_EQ(body["max_tokens"], 2048);
  const std::string system = body["system"][0]["text"];
  EXPECT_EQ(system, system_prompt());
  EXPECT_EQ(code_points(system), 1110u);
  // Eight line breaks make the nine lines that the header promises.
  EXPECT_EQ(std::count(system.begin(), system.end(), '\n'), 8);
  EXPECT_EQ(body["system"][0]["cache_control"], Json::parse(R"({"type": "ephemeral"})"));
  ASSERT_EQ(body["tools"].size(), 1u);
  // Comparing the serialised text checks the order of the keys inside the tool as well as their
  // values.
  EXPECT_EQ(util::json_dumps(body["tools"][0]), util::json_dumps(report_tool()));
  EXPECT_EQ(body["tool_choice"], Json::parse(R"({"type": "tool", "name": "report_joints"})"));
  ASSERT_EQ(body["messages"].size(), 1u);
  EXPECT_EQ(body["messages"][0]["role"], "user");
  const Json& content = body["messages"][0]["content"];
  ASSERT_EQ(content.size(), 3u);
  // The images must come in the order given. The first has eight bytes, two full groups and two
  // bytes over, hence the single "=".
  EXPECT_EQ(content[0]["source"]["data"], "iVBORw0KGgo=");
  EXPECT_EQ(content[1]["source"]["data"], "eHk=");
  EXPECT_EQ(content[2], Json::parse(R"({"type": "text", "text": "the text"})"));

  const Json second = Json::parse(log[1].body);
  EXPECT_EQ(second["model"], "my-model");
  EXPECT_EQ(second["max_tokens"], 99);
  // Without images the text block is the whole content.
  EXPECT_EQ(second["messages"][0]["content"].size(), 1u);
}

TEST(VlmClient, RepliesBecomeTheToolInputOrNothing) {
  ScopedEnv key("ANTHROPIC_API_KEY", "sk-test-123");
  const Json text_block = Json{{"type", "text"}, {"text", "thinking"}};
  const auto use = [](const char* name, const Json& input) {
    return Json{{"type", "tool_use"}, {"name", name}, {"input", input}};
  };
  const Json answer = Json::parse(R"({"joints": []})");
  const auto ok = [](const Json& content) { return FakeAnswer(200, util::json_dumps(tool_reply(content))); };
  struct Case {
    const char* name;
    FakeAnswer reply;
    std::optional<Json> expected;
    std::string failure;  // why there is no answer, "" with one
  };
  const std::string no_result = "no tool result";
  // The first call with the right name decides: when its input is not an object, a good second one
  // is not tried. A call with another name, or a text block, is passed over.
  const Case cases[] = {
      {"tool use after text", ok(Json::array({text_block, use("report_joints", answer)})), answer, ""},
      {"other name skipped", ok(Json::array({use("other_tool", Json::object()), use("report_joints", answer)})),
       answer, ""},
      {"first input not an object", ok(Json::array({use("report_joints", Json::array()), use("report_joints", answer)})),
       std::nullopt, no_result},
      {"block without a name", ok(Json::array({Json{{"type", "tool_use"}, {"input", answer}}})), std::nullopt,
       no_result},
      {"no tool use", ok(Json::array({text_block})), std::nullopt, no_result},
      {"401", FakeAnswer{401, R"({"type": "error"})"}, std::nullopt,
       "the service refused the request: 401 Unauthorized"},
      // The service's own words are kept, the key it echoed is not.
      {"401 echoing the key",
       FakeAnswer{401, R"({"type": "error", "error": {"type": "authentication_error", "message": "bad key sk-test-123"}})"},
       std::nullopt, "the service refused the request: 401 Unauthorized (bad key <key>)"},
      {"429", FakeAnswer{429, R"({"type": "error"})"}, std::nullopt,
       "the service refused the request: 429 Too Many Requests"},
      {"500", FakeAnswer{500, "oops"}, std::nullopt, "the service refused the request: 500 Internal Server Error"},
      {"cut mid-body", ok(Json::array({use("report_joints", answer)})).cut_after(20), std::nullopt,
       "the exchange failed: "},
      {"slow", ok(Json::array({use("report_joints", answer)})).delayed(std::chrono::milliseconds(3000)),
       std::nullopt, "the service did not answer within 0.5 s"},
      {"not JSON", FakeAnswer{200, "<html>gateway</html>"}, std::nullopt,
       "the exchange failed: the language-model reply is not a JSON object"},
      {"JSON but no content", FakeAnswer{200, "[1, 2]"}, std::nullopt,
       "the exchange failed: the language-model reply is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps its log separate, so the count of one request below belongs
    // to this case alone.
    FakeHttpServer server;
    server.on("POST", "/v1/messages", c.reply);
    const auto start = std::chrono::steady_clock::now();
    std::string failure;
    // The timeout of 0.5 s is far below the slow case's delay of 3 s, so that case must end by
    // timing out.
    EXPECT_EQ(call_report_joints("t", {"png"}, std::nullopt, 2048, {.base_url = server.url(), .timeout_s = 0.5},
                                 &failure),
              c.expected);
    // Only the start is compared, because the rest of a transport error's text is not fixed here.
    // An empty prefix fits any text, so the second half demands that a failure is reported exactly
    // when one is expected.
    EXPECT_TRUE(failure.starts_with(c.failure) && (c.failure.empty() == failure.empty())) << failure;
    EXPECT_EQ(failure.find("sk-test-123"), std::string::npos) << failure;
    // Measured before the server goes out of scope, so it times the call alone. Waiting out the
    // slow reply would take 3 s and fail.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(server.requests().size(), 1u);  // never retried
  }
}

// A key that is a piece of the mask itself is masked once per time the
// service echoed it, and the call ends.
TEST(VlmClient, AKeyInsideTheMaskIsMaskedOnce) {
  // The mask is "<key>", so a search that began again inside a mask would find this key there
  // without end.
  ScopedEnv key("ANTHROPIC_API_KEY", "key");
  FakeHttpServer server;
  server.on("POST", "/v1/messages",
            FakeAnswer{401, R"({"type": "error", "error": {"message": "invalid x-api-key: key"}})"});
  std::string failure;
  EXPECT_EQ(call_report_joints("t", {"png"}, std::nullopt, 2048, {.base_url = server.url(), .timeout_s = 0.5},
                               &failure),
            std::nullopt);
  // Masking works on any piece of text and not on whole words, so the end of "x-api-key" is masked
  // too. The two masks stand for the two places where the key's letters occurred.
  EXPECT_EQ(failure, "the service refused the request: 401 Unauthorized (invalid x-api-<key>: <key>)");
}

TEST(VlmClient, NothingIsSentWithoutAKeyOrToAPlainRemoteEndpoint) {
  FakeHttpServer server;
  server.on("POST", "/v1/messages", FakeAnswer{200, "{}"});
  {
    // An empty key stops the call before the endpoint is looked at. No failure string is passed
    // here, which also runs the path where the pointer is null.
    ScopedEnv key("ANTHROPIC_API_KEY", "");
    EXPECT_EQ(call_report_joints("t", {}, std::nullopt, 2048, {.base_url = server.url()}), std::nullopt);
  }
  ScopedEnv key("ANTHROPIC_API_KEY", "k");
  std::string failure;
  // A private network address is still not loopback, so plain http to it is refused although a key
  // is set.
  EXPECT_EQ(call_report_joints("t", {}, std::nullopt, 2048, {.base_url = "http://10.0.0.1:1"}, &failure), std::nullopt);
  EXPECT_EQ(failure, "the endpoint http://10.0.0.1:1 is not usable (https://, or http:// on this machine)");
  // The reply "{}" holds no tool call and would give nullopt as well, so the empty log is what
  // shows that the call without a key never reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vantorel::vlm
