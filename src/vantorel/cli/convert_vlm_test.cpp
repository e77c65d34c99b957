// The second opinion end to end: the bundled arm converted with --vlm
// against a scripted model service on 127.0.0.1, and without --vlm a key
// alone sends nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "test_support/fake_http.h"
#include "test_support/test_support.h"
#include "vantorel/cli/convert_command.h"
#include "vantorel/ceilings.h"
#include "vantorel/cli/parser.h"
#include "vantorel/corpus/urdf_parse.h"
#include "vantorel/dotenv.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

using test_support::FakeAnswer;
using test_support::FakeHttpServer;
using test_support::ScopedEnv;

std::string convert(const std::vector<std::string>& words) {
  std::vector<std::string> argv{"convert"};
  argv.insert(argv.end(), words.begin(), words.end());
  ParseOutcome outcome = parse_command_line(build_parser(), argv);
  Args args = std::get<Args>(outcome);
  std::ostringstream out, err;
  Progress quiet(ProgressMode::Off, err);
  const int status = run_convert(args, pipeline::default_stages(), out, err, quiet);
  EXPECT_EQ(status, 0) << err.str();
  return out.str();
}

// A plausible answer about the arm: the turret spins on a motor within
// +-170 degrees (`turn`), the carriage slides 0..150 mm (`slide`).
std::string arm_report(double turn = 170, double slide = 150) {
  Json input = Json::parse(R"({"joints": [
    {"child": "turret", "joint_type": "revolute", "actuated": true, "axis_label": "z", "limit_min": -170,
     "limit_max": 170, "part_semantics": "turret", "confidence": 0.9, "rationale": "Motorised base rotation."},
    {"child": "carriage", "joint_type": "prismatic", "actuated": true, "axis_label": "x", "limit_min": 0,
     "limit_max": 150, "part_semantics": "linear carriage", "confidence": 0.85, "rationale": "Rides the rail."}],
    "overall_notes": "A turret with a linear carriage."})");
  input["joints"][0]["limit_min"] = -turn;
  input["joints"][0]["limit_max"] = turn;
  input["joints"][1]["limit_max"] = slide;
  const Json reply = Json{{"id", "msg_1"},
                          {"type", "message"},
                          {"role", "assistant"},
                          {"content", Json::array({Json{{"type", "text"}, {"text", "Looking at the views."}},
                                                   Json{{"type", "tool_use"},
                                                        {"id", "toolu_1"},
                                                        {"name", "report_joints"},
                                                        {"input", input}}})},
                          {"stop_reason", "tool_use"}};
  return util::json_dumps(reply);
}

// A working folder, a key, and the model service at the fake answering
// `reply`.
class ConvertVlm : public ::testing::Test {
 protected:
  ConvertVlm() { dotenv::reset_loaded_for_testing(); }
  void answer(const std::string& reply) {
    server.on("POST", "/v1/messages", FakeAnswer(200, reply).typed("application/json"));
  }
  ~ConvertVlm() override { dotenv::reset_loaded_for_testing(); }

  FakeHttpServer server;
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd{tmp.path()};
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test"};
  ScopedEnv base{"VANTOREL_VLM_BASE_URL", server.url()};
  ScopedEnv use{"VANTOREL_USE_VLM", std::nullopt};
  ScopedEnv model{"VANTOREL_VLM_MODEL", std::nullopt};
  const std::string input = (test_support::source_dir() / "examples/arm/arm.step").string();
};

TEST_F(ConvertVlm, OpinionsOfTheServiceReachTheJointsOnlyWhenAsked) {
  answer(arm_report());

  convert({input, "-o", "plain", "--no-zip", "--no-log"});
  const std::string plain = util::read_text_file(tmp.path() / "plain" / "arm.report.txt");
  EXPECT_EQ(plain.find("vlm"), std::string::npos) << plain;
  EXPECT_TRUE(server.requests().empty());  // a key alone sends nothing

  const std::string console = convert({input, "-o", "asked", "--no-zip", "--no-log", "--vlm"});
  const std::string asked = util::read_text_file(tmp.path() / "asked" / "arm.report.txt");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(console.find("  vlm (Claude "), std::string::npos) << console;
  const Json body = Json::parse(server.requests()[0].body);
  const std::string text = body["messages"][0]["content"].back()["text"];
  EXPECT_TRUE(text.starts_with("Source CAD file: 'arm.step'")) << text;
  EXPECT_NE(text.find("- child='turret' parent='base' engine_type=revolute"), std::string::npos) << text;
  EXPECT_EQ(body["messages"][0]["content"].size(), 4u);  // two views, the sheet, the text
  EXPECT_NE(asked.find("  vlm (Claude " + body["model"].get<std::string>() +
                       "): 1 call/3 img -> agree 2, adopted 0, limits 2, intent 2\n"),
            std::string::npos)
      << asked;
  const std::string urdf = util::read_text_file(tmp.path() / "asked" / "arm.urdf");
  EXPECT_NE(urdf.find("lower=\"-2.967"), std::string::npos) << urdf;  // -170 degrees
  EXPECT_NE(urdf.find("upper=\"0.15\""), std::string::npos) << urdf;
  // The model's limits count as real travel: nobody is asked for them.
  EXPECT_NE(asked.find("0 need geometry review; 0 need limits/intent"), std::string::npos) << asked;
}

// A second opinion asked for and refused is said on the console as in the
// report; the conversion stands on the converter's own joints.
TEST_F(ConvertVlm, ARefusedOpinionIsSaidOnTheConsole) {
  server.on("POST", "/v1/messages",
            FakeAnswer(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})")
                .typed("application/json"));
  const std::string console = convert({input, "-o", "asked", "--no-zip", "--no-log", "--vlm"});
  ASSERT_EQ(server.requests().size(), 1u);
  const std::size_t line = console.find("  vlm: unavailable (");
  ASSERT_NE(line, std::string::npos) << console;
  EXPECT_EQ(console.find("sk-test"), std::string::npos) << console;  // the key is never echoed
  const std::string report = util::read_text_file(tmp.path() / "asked" / "arm.report.txt");
  EXPECT_NE(report.find("  vlm: unavailable ("), std::string::npos) << report;
  // Without --vlm nothing is said of an opinion nobody asked for.
  const std::string plain = convert({input, "-o", "plain", "--no-zip", "--no-log"});
  EXPECT_EQ(plain.find("vlm"), std::string::npos) << plain;
}

// An answer of travel no robot has is not written: the joints keep the
// limits they had, and every limit in the URDF is within the ceiling.
TEST_F(ConvertVlm, AnswersPastTheTravelCeilingAreNotWritten) {
  answer(arm_report(1e308, 1e308));
  convert({input, "-o", "asked", "--no-zip", "--no-log", "--vlm"});
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string asked = util::read_text_file(tmp.path() / "asked" / "arm.report.txt");
  EXPECT_NE(asked.find("-> agree 2, adopted 0, limits 0, intent 2\n"), std::string::npos) << asked;
  const corpus::ParsedRobot robot = corpus::parse_urdf_file(tmp.path() / "asked" / "arm.urdf");
  ASSERT_TRUE(robot.ok()) << robot.error.value_or("");
  std::size_t limited = 0;
  for (const corpus::Joint& joint : robot.joints) {
    if (!joint.limit) continue;
    SCOPED_TRACE(joint.name);
    for (const auto bound : {joint.limit->lower, joint.limit->upper}) {
      if (!bound) continue;
      EXPECT_LE(std::abs(*bound), ceilings::MAX_TRAVEL);
      ++limited;
    }
  }
  EXPECT_GE(limited, 2u);
}

}  // namespace
}  // namespace vantorel::cli
