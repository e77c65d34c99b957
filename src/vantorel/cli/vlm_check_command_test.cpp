// The vlm-check command against a scripted model service on 127.0.0.1: the
// bundled arm derived and asked once, each way the service can answer or
// fail, the refusal before the input is read, an input that cannot be read;
// never a file written.

#include "vantorel/cli/vlm_check_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include "test_support/cli_child.h"
#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/dotenv.h"
#include "vantorel/util/env.h"
#include "vantorel/util/pytext.h"
#include "vantorel/vlm/client.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using test_support::FakeAnswer;
using test_support::FakeHttpServer;
using test_support::ScopedEnv;

// A Messages reply whose one tool call answers with `input`.
std::string tool_reply(const Json& input) {
  return util::json_dumps(Json{{"type", "message"},
                               {"role", "assistant"},
                               {"content", Json::array({Json{{"type", "tool_use"},
                                                             {"id", "toolu_1"},
                                                             {"name", "report_joints"},
                                                             {"input", input}}})},
                               {"stop_reason", "tool_use"}});
}

// Every file below `dir`, relative to it.
std::set<std::string> files_below(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory()) found.insert(fs::relative(entry.path(), dir).string());
  }
  return found;
}

// A working folder holding only the inputs, a key, and the service at the
// fake: what the command writes anywhere relative would show up here.
class VlmCheck : public ::testing::Test {
 protected:
  VlmCheck() {
    dotenv::reset_loaded_for_testing();
    fs::copy_file(test_support::source_dir() / "examples/arm/arm.glb", tmp_.path() / "arm.glb");
    // One closed box: a single part, so no joint at all.
    tmp_.write("box.obj",
               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
               "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 2 3 7\nf 2 7 6\n"
               "f 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n");
    tmp_.write("broken.stl", "solid nothing\nthis is no facet\n");
    tmp_.write("notes.txt", "not geometry\n");
    inputs_ = files_below(tmp_.path());
  }
  ~VlmCheck() override { dotenv::reset_loaded_for_testing(); }

  void expect_nothing_written() { EXPECT_EQ(files_below(tmp_.path()), inputs_); }

  FakeHttpServer server_;
  test_support::TempDir tmp_;
  test_support::ScopedCwd cwd_{tmp_.path()};
  ScopedEnv key_{"ANTHROPIC_API_KEY", "sk-test"};
  ScopedEnv base_{"VANTOREL_VLM_BASE_URL", server_.url()};
  ScopedEnv use_{"VANTOREL_USE_VLM", std::nullopt};
  std::set<std::string> inputs_;
};

TEST_F(VlmCheck, PrintsTheOpinionsOfOneRequestInTheModelsOrder) {
  // Not in name order, so a report that sorted would show.
  const Json answer = Json::parse(R"({"joints": [
    {"child": "turret", "joint_type": "revolute", "actuated": true, "axis_label": "z", "limit_min": -170,
     "limit_max": 170.5, "part_semantics": "turret", "confidence": 0.9, "rationale": "Motorised base rotation."},
    {"child": "carriage", "joint_type": "prismatic", "actuated": "maybe", "axis_label": "x", "limit_max": 150,
     "part_semantics": "", "confidence": 0.855, "rationale": "Rides the rail."},
    {"child": "base", "joint_type": "fixed", "confidence": 1, "rationale": "Not a candidate."}],
    "overall_notes": "A turret with a linear carriage."})");
  server_.on("POST", "/v1/messages", FakeAnswer(200, tool_reply(answer)).typed("application/json"));

  const auto ran = testing_cli::run({"vlm-check", "arm.glb", "--model", "claude-test"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "[vlm-check] arm.glb\n"
            "  model=claude-test calls=1 images=3 candidates=2\n"
            "  claude notes: A turret with a linear carriage.\n"
            "    - turret: revolute actuated=True axis=z limits=-170.0..170.5 conf=0.90 [turret] :: Motorised base "
            "rotation.\n"
            "    - carriage: prismatic actuated=None axis=x limits=None..150.0 conf=0.85 [] :: Rides the rail.\n");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["model"], "claude-test");
  EXPECT_EQ(body["messages"][0]["content"].size(), 4u);  // two views, the sheet, the text
  expect_nothing_written();
}

// The service's texts reach the terminal without the controls that would
// clear it, ring it or move its cursor, and a text of 15 MB as a clipped head.
TEST_F(VlmCheck, TheServicesTextsAreShownWithoutControlsAndClipped) {
  Json answer = Json::parse(R"({"joints": [
    {"child": "turret", "joint_type": "revolute", "actuated": true, "axis_label": "z", "confidence": 0.9,
     "part_semantics": "turret"},
    {"child": "carriage", "joint_type": "prismatic", "axis_label": "x", "confidence": 0.8, "part_semantics": ""}]})");
  answer["joints"][0]["rationale"] = "\x1b[2J\x1b[HSpins.\x07\rDone.";
  answer["joints"][1]["rationale"] = std::string(15 << 20, 'r');
  answer["overall_notes"] = "\x1b]0;owned\x07Notes\n.";
  server_.on("POST", "/v1/messages", FakeAnswer(200, tool_reply(answer)).typed("application/json"));
  const auto ran = testing_cli::run({"vlm-check", "arm.glb", "--model", "claude-test"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("  claude notes: Notes .\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find(":: Spins. Done.\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find(":: " + std::string(400, 'r') + "\u2026 (15728640 bytes)\n"), std::string::npos);
  for (const char control : {'\x1b', '\a', '\r'}) EXPECT_EQ(ran.out.find(control), std::string::npos);
  EXPECT_LT(ran.out.size(), 2000u);
  expect_nothing_written();
}

// A call that gave no answer fails the command with the reason; an answer
// with nothing usable in it, or nothing to ask about, is a note and status 0.
TEST_F(VlmCheck, AFailedCallIsAnErrorAndAnEmptyAnswerANote) {
  struct Case {
    const char* name;
    const char* input;
    FakeAnswer answer;
    double timeout_s;
    std::string tail;  // after the header
    int status;
    std::string err;
  };
  const ScopedEnv model("VANTOREL_VLM_MODEL", std::nullopt);
  const std::string counts = "  model=claude-haiku-4-5 calls=1 images=3 candidates=2\n";
  const std::string failed = "error: the second opinion gave no answer: ";
  const auto json = [](const Json& reply) { return FakeAnswer(200, util::json_dumps(reply)).typed("application/json"); };
  const Case cases[] = {
      {"refused: bad key", "arm.glb",
       FakeAnswer(401, R"({"type": "error", "error": {"type": "authentication_error", "message": "invalid x-api-key"}})"),
       120, counts, 1, failed + "the service refused the request: 401 Unauthorized (invalid x-api-key)\n"},
      {"refused: overloaded", "arm.glb", FakeAnswer(529, "overloaded"), 120, counts, 1,
       failed + "the service refused the request: 529 Internal Server Error\n"},
      {"timed out", "arm.glb", json(Json::object()).delayed(std::chrono::seconds(60)), 1.0, counts, 1,
       failed + "the service did not answer within 1.0 s\n"},
      {"not JSON", "arm.glb", FakeAnswer(200, "<html>upstream error</html>").typed("text/html"), 120, counts, 1,
       failed + "the exchange failed: the language-model reply is not a JSON object\n"},
      {"no tool call", "arm.glb", json(Json{{"content", Json::array({Json{{"type", "text"}, {"text", "Hm."}}})}}),
       120, counts, 1, failed + "no tool result\n"},
      {"answer without joints", "arm.glb", json(Json::parse(tool_reply(Json{{"overall_notes", "x"}}))), 120, counts, 1,
       failed + "no tool result\n"},
      {"only unusable entries", "arm.glb",
       json(Json::parse(tool_reply(Json::parse(
           R"({"joints": [1, "turret", {"child": "turret", "joint_type": "hinge"}, {"joint_type": "fixed"}]})")))),
       120, counts, 0, ""},
      {"no candidate joints", "box.obj", json(Json::object()), 120,
       "  model=claude-haiku-4-5 calls=0 images=0 candidates=0\n  note: no candidate joints\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.on("POST", "/v1/messages", c.answer);
    VlmCheckServices services = default_vlm_check_services();
    const vlm::ClientSettings settings{.base_url = server.url(), .timeout_s = c.timeout_s};
    services.analyze = [&settings](const vlm::Parts& parts, const vlm::Joints& joints,
                                   const vlm::AnalyzeOptions& options) {
      vlm::AnalyzeOps ops = vlm::default_analyze_ops();
      ops.call = [&settings](const std::string& text, const std::vector<std::string>& images,
                             const std::optional<std::string>& model, std::string* failure) {
        return vlm::call_report_joints(text, images, model, 2048, settings, failure);
      };
      return vlm::analyze_assembly(parts, joints, options, ops);
    };
    std::ostringstream out, err;
    EXPECT_EQ(run_vlm_check(testing_cli::parsed_as("vlm-check", {c.input}), services, out, err), c.status);
    EXPECT_EQ(out.str(), std::string("[vlm-check] ") + c.input + "\n" + c.tail);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(server.requests().size(), c.input == std::string("box.obj") ? 0u : 1u);
    expect_nothing_written();
  }
}

// The consultation is not the guarded step: its error is not dressed up as
// an ingest failure, and nothing is printed before it.
TEST_F(VlmCheck, AnErrorOfTheConsultationItselfPassesThrough) {
  VlmCheckServices services = default_vlm_check_services();
  services.analyze = [](const vlm::Parts&, const vlm::Joints&, const vlm::AnalyzeOptions&)
      -> std::pair<vlm::Opinions, Json> { throw std::runtime_error("renderer crashed"); };
  std::ostringstream out, err;
  EXPECT_THROW(run_vlm_check(testing_cli::parsed_as("vlm-check", {"arm.glb"}), services, out, err),
               std::runtime_error);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST_F(VlmCheck, RefusesBeforeReadingTheInputWhenTheOpinionCannotBeUsed) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> use;
  };
  const Case cases[] = {
      {"no key", std::nullopt, std::nullopt},
      {"empty key", "", std::nullopt},
      {"switched off with a key", "sk-test", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dotenv::reset_loaded_for_testing();
    ScopedEnv key("ANTHROPIC_API_KEY", c.key);
    ScopedEnv use("VANTOREL_USE_VLM", c.use);
    // A missing input would be an ingest error, were it read.
    const auto ran = testing_cli::run({"vlm-check", "nowhere.glb"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, std::string(kVlmUnavailableHint) + "\n");
  }
  EXPECT_TRUE(server_.requests().empty());
  expect_nothing_written();
}

// A process whose library search finds a broken HTTP library cannot use the
// opinion either: the same refusal, not an error of the library loader.
TEST_F(VlmCheck, AnUnloadableHttpLibraryIsTheSameRefusal) {
  const fs::path lib = tmp_.write("lib/libcurl.so.4", "not a library\n").parent_path();
  const fs::path run = tmp_.path() / "run";
  fs::create_directory(run);
  const std::string search = util::get_env_or("LD_LIBRARY_PATH", "");
  ScopedEnv library_path("LD_LIBRARY_PATH", lib.string() + (search.empty() ? "" : ":" + search));
  ScopedEnv base("VANTOREL_VLM_BASE_URL", std::nullopt);  // the public https endpoint
  const test_support::ChildRun ran = test_support::run_cli({"vlm-check", "nowhere.glb"}, run);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, std::string(kVlmUnavailableHint) + "\n");
}

TEST_F(VlmCheck, AnInputThatCannotBeReadIsAnIngestError) {
  struct Case {
    const char* input;
    const char* message_holds;
  };
  const Case cases[] = {
      {"nowhere.glb", "nowhere.glb"},
      {"broken.stl", "broken.stl"},
      {"notes.txt", "Unsupported input '.txt'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto ran = testing_cli::run({"vlm-check", c.input});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.starts_with("error: ingest failed: ")) << ran.err;
    EXPECT_NE(ran.err.find(c.message_holds), std::string::npos) << ran.err;
    EXPECT_EQ(ran.err.find('\n'), ran.err.size() - 1) << ran.err;  // one line
  }
  EXPECT_TRUE(server_.requests().empty());
  expect_nothing_written();
}

TEST(VlmCheckReport, OpinionLines) {
  const auto opinion = [](std::optional<bool> actuated, std::optional<double> lo, std::optional<double> hi,
                          double confidence, std::string semantics) {
    return vlm::VlmJointOpinion{.child = "arm",
                                .joint_type = "revolute",
                                .actuated = actuated,
                                .axis_label = "y",
                                .limit_min = lo,
                                .limit_max = hi,
                                .part_semantics = std::move(semantics),
                                .confidence = confidence,
                                .rationale = "why"};
  };
  struct Case {
    vlm::VlmJointOpinion op;
    const char* line;
  };
  const Case cases[] = {
      {opinion(false, std::nullopt, std::nullopt, 1.0, "servo horn"),
       "    - arm: revolute actuated=False axis=y conf=1.00 [servo horn] :: why"},
      {opinion(std::nullopt, std::nullopt, 90.0, 0.125, ""),
       "    - arm: revolute actuated=None axis=y limits=None..90.0 conf=0.12 [] :: why"},
      {opinion(true, -45.5, std::nullopt, 0.0, "x"),
       "    - arm: revolute actuated=True axis=y limits=-45.5..None conf=0.00 [x] :: why"},
      {opinion(true, 0.00001, 1e16, 0.5, "x"),
       "    - arm: revolute actuated=True axis=y limits=1e-05..1e+16 conf=0.50 [x] :: why"},
  };
  for (const Case& c : cases) EXPECT_EQ(opinion_line(c.op), c.line);
}

}  // namespace
}  // namespace vantorel::cli
