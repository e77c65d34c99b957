/*
 * Checks the description reader through its public functions: first the keyword reading with its
 * summaries and hit positions, then the choice between that reading and an intake. The choice is
 * driven by ANTHROPIC_API_KEY, set through a scoped helper, and by FakeIntake, which counts its
 * calls and returns a mission or throws. The reported source tells which path answered and why, so
 * the intake cases compare it along with the call count. Last come blank input and the error type
 * that carries a cause.
 */
#include "vantorel/ros2/compose/text_intake.h"

#include <gtest/gtest.h>

#include <limits>

#include "test_support/test_support.h"
#include "vantorel/ros2/schema/rules.h"
#include "vantorel/util/http.h"

namespace vantorel::ros2::compose {
namespace {

using test_support::ScopedEnv;

// The client's own error for a rejected key, raised without a wrapper.
class AuthenticationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

TEST(ComposeHeuristic, ReadsClassDimensionsSensorsAndPayload) {
  struct Case {
    std::string text;
    Json robot;
    std::vector<std::string> sensors;
    bool confident;
  };
  // Several rows pin down plain substring matching: "carry" contains "car", "farm" contains "arm",
  // and "holds" contains "lds", which adds a lidar_2d. "a robot that waters plants" contains no
  // class keyword, so it is the one row that is not confident.
  const std::vector<Case> cases = {
      {"a humanoid robot", Json{{"class", "humanoid"}, {"source", "describe"}, {"drive", "none"}}, {}, true},
      {"a quadcopter with a lidar",
       Json{{"class", "drone"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"n_rotors", 4}}}},
       {"lidar_2d"},
       true},
      {"A 7-DOF Arm on a table",
       Json{{"class", "arm"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"dof", 7}}}}, {}, true},
      {"robot with 5dof", Json{{"class", "arm"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"dof", 5}}}},
       {}, true},
      {"a 6dof turtlebot", Json{{"class", "arm"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"dof", 6}}}},
       {}, true},
      {"a hexacopter with 8 motors",
       Json{{"class", "drone"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"n_rotors", 8}}}}, {}, true},
      {"a tricopter",
       Json{{"class", "drone"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"n_rotors", 3}}}}, {}, true},
      {"a robot that waters plants", Json{{"class", "diff_drive"}, {"source", "describe"}, {"drive", "diff_drive"}}, {},
       false},
      {"something to carry boxes", Json{{"class", "ackermann"}, {"source", "describe"}, {"drive", "ackermann"}}, {}, true},
      {"a farm robot", Json{{"class", "arm"}, {"source", "describe"}, {"drive", "none"}}, {}, true},
      {"a gripper that holds cups", Json{{"class", "arm"}, {"source", "describe"}, {"drive", "none"}}, {"lidar_2d"}, true},
      {"a rover with a 3d lidar and a depth camera",
       Json{{"class", "diff_drive"}, {"source", "describe"}, {"drive", "diff_drive"}},
       {"lidar_3d", "lidar_2d", "depth_camera", "camera"},
       true},
      {"an arm mounted on a rover",
       Json{{"class", "diff_drive"}, {"source", "describe"}, {"drive", "diff_drive"}, {"payload", {{"class", "arm"}}}},
       {},
       true},
      {"a 6-dof arm mounted on a rover",
       Json{{"class", "diff_drive"},
            {"source", "describe"},
            {"drive", "diff_drive"},
            {"payload", {{"class", "arm"}, {"dimensions", {{"dof", 6}}}}}},
       {},
       true},
      {"a humanoid torso with an arm mounted on a truck",
       Json{{"class", "ackermann"}, {"source", "describe"}, {"drive", "ackermann"}, {"payload", {{"class", "arm"}}}},
       {},
       true},
      {"a rover with an arm mounted on top of it",
       Json{{"class", "diff_drive"}, {"source", "describe"}, {"drive", "diff_drive"}}, {}, true},
      {"an arm on a rover", Json{{"class", "arm"}, {"source", "describe"}, {"drive", "none"}}, {}, true},
      {"99999999999999999999 dof",
       Json{{"class", "arm"},
            {"source", "describe"},
            {"drive", "none"},
            {"dimensions", {{"dof", std::numeric_limits<std::int64_t>::max()}}}},
       {},
       true},
      // Unicode digits and blanks count, and upper case folds.
      {"A \u0669\u00a0DOF ARM",
       Json{{"class", "arm"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"dof", 9}}}}, {}, true},
      {"a drone with \uff16\u2003props",
       Json{{"class", "drone"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"n_rotors", 6}}}}, {}, true},
      {"a drone with 2 propellers",
       Json{{"class", "drone"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", {{"n_rotors", 2}}}}, {}, true},
  };
  for (const Case& c : cases) {
    const auto [spec, confident] = heuristic_spec(c.text);
    // Comparing serialized text is stricter than comparing values: a count written as 7.0 instead
    // of 7 would not pass.
    EXPECT_EQ(spec["robot"].dump(), c.robot.dump()) << c.text;
    // Types are collected in the order produced, which follows the sensor table. The rover row
    // names two devices but expects four entries, since "lidar" and "camera" also match inside the
    // longer phrases.
    std::vector<std::string> sensors;
    for (const Json& s : spec["sensors"]) {
      sensors.push_back(s["type"].get<std::string>());
      EXPECT_EQ(s.size(), 2u);
      EXPECT_EQ(s["rate_hz"].get<double>(), s["type"].get<std::string>().find("camera") != std::string::npos ? 30.0 : 10.0);
    }
    EXPECT_EQ(sensors, c.sensors) << c.text;
    EXPECT_EQ(confident, c.confident) << c.text;
    EXPECT_EQ(spec["notes"], c.text);
    EXPECT_EQ(spec["stacks"], Json::object());
    // The spec reads as a mission and passes its rules.
    EXPECT_NO_THROW(schema::validate_mission_spec(spec)) << c.text;
  }
}

// The summary quotes the first 80 characters of a plain text, but 60 when there is a payload.
// Accented letters make byte and character counts differ, so a cut by bytes would show.
TEST(ComposeHeuristic, SummariesKeepCaseAndCutByCharacters) {
  EXPECT_EQ(heuristic_spec("A 7-DOF Arm on a table").first["task"].dump(),
            Json({{"world", "builtin"}, {"world_name", "empty"}, {"success", "spawn a arm robot from: A 7-DOF Arm on a table"}})
                .dump());
  EXPECT_EQ(heuristic_spec("an arm mounted on a rover").first["task"]["success"],
            "spawn a arm on a diff_drive from: an arm mounted on a rover");
  std::string long_text = "a rover ";
  for (int i = 0; i < 100; ++i) long_text += "\u00e9";
  // The prefix is 8 ASCII characters plus 72 accented letters of two bytes each, so 80 characters
  // take 152 bytes. A cut at 80 bytes would stop after 36 of the letters.
  const std::string eighty = "a rover " + long_text.substr(8, 72 * 2);
  EXPECT_EQ(heuristic_spec(long_text).first["task"]["success"], "spawn a diff_drive robot from: " + eighty);
  EXPECT_EQ(heuristic_spec(long_text).first["notes"], long_text);
  std::string payload_text = "an arm mounted on a rover ";
  for (int i = 0; i < 50; ++i) payload_text += "\u00fc";
  // Here 26 ASCII characters and 34 two-byte letters make up the 60, out of 76 characters in the
  // text.
  const std::string sixty = payload_text.substr(0, 26) + payload_text.substr(26, 34 * 2);
  EXPECT_EQ(heuristic_spec(payload_text).first["task"]["success"], "spawn a arm on a diff_drive from: " + sixty);
}

TEST(ComposeHeuristic, ClassHitsInOrderOfMention) {
  const std::vector<ClassHit> hits = class_hits("a 6dof turtlebot");
  ASSERT_EQ(hits.size(), 2u);
  // No arm keyword matches "6dof" without a separator, so this hit comes from the count pattern
  // and its position is that of the digit. The turtlebot row is found first, and sorting moves it
  // to second place.
  EXPECT_EQ(hits[0], (ClassHit{2, "arm", "none"}));
  EXPECT_EQ(hits[1], (ClassHit{7, "diff_drive", "diff_drive"}));
  // Positions are characters, not bytes.
  EXPECT_EQ(class_hits("\u00e9\u00e9 rover")[0].position, 3u);
  // Zero is still a stated count, so the key is present; a missing key means that the text gave no
  // count.
  EXPECT_EQ(dims_for_class("a 0 dof arm", "arm").dump(), R"({"dof":0})");
  EXPECT_EQ(dims_for_class("a rover", "diff_drive").dump(), "{}");
}

// A fake intake that counts its calls and answers or fails as told.
struct FakeIntake {
  int calls = 0;
  std::function<schema::MissionSpec()> answer;
  ParseMission seam() {
    // The lambda holds a pointer to this object, so the fake must outlive the returned function,
    // and calls has to be read from the same object and not from a copy.
    return [this](const std::string&) {
      // Counting comes before answering, so a call whose answer throws is counted too.
      ++calls;
      return answer();
    };
  }
};

// Both robot fields differ from the keyword reading of the unsure text: humanoid instead of the
// diff_drive fallback shows whose mission came back, and "cad" makes it visible that the source is
// overwritten with "describe".
schema::MissionSpec llm_mission() {
  return Json{{"robot", {{"class", "humanoid"}, {"source", "cad"}}}, {"notes", "from the model"}}
      .get<schema::MissionSpec>();
}

TEST(ComposeIntake, FallsBackToTheHeuristicWithTheReason) {
  const ScopedEnv key("ANTHROPIC_API_KEY", "sk-test");
  // No class keyword occurs here, so the reading is unsure, and with a key set and prefer_llm true
  // the intake is asked.
  const std::string unsure = "a robot that waters plants";
  struct Case {
    const char* name;
    std::function<schema::MissionSpec()> answer;
    std::string source;
  };
  // This wording contains neither of the two authentication phrases, so for errors raised with it
  // the verdict must come from the attached cause or context.
  const std::string failed = "The LLM call failed (network/SDK error) -- see logs.";
  const std::vector<Case> cases = {
      {"a working intake", llm_mission, "llm"},
      {"401 on the cause",
       [&]() -> schema::MissionSpec { throw IntakeUnavailableError(failed, ErrorDetail{"APIStatusError", 401, "no"}); },
       "heuristic (API key invalid)"},
      {"403 on the cause",
       [&]() -> schema::MissionSpec { throw IntakeUnavailableError(failed, ErrorDetail{"APIStatusError", 403, "no"}); },
       "heuristic (API key invalid)"},
      {"the client's error raised directly",
       []() -> schema::MissionSpec { throw AuthenticationError("rejected"); }, "heuristic (API key invalid)"},
      {"the service's 401 raised directly",
       []() -> schema::MissionSpec {
         throw util::HttpStatusError("HTTP 401", util::HttpResponse{.status = 401, .reason = "Unauthorized", .headers = {}, .body = ""});
       },
       "heuristic (API key invalid)"},
      {"the kind in the service's answer",
       []() -> schema::MissionSpec {
         // Status 400 is no authentication status; the match comes from the body, which
         // error_detail appends to the message before it is searched.
         throw util::HttpStatusError(
             "HTTP 400", util::HttpResponse{.status = 400, .reason = "Bad Request", .headers = {}, .body = R"({"error":{"type":"authentication_error"}})"});
       },
       "heuristic (API key invalid)"},
      {"the message says so",
       []() -> schema::MissionSpec { throw std::runtime_error("Error: API key is invalid."); },
       "heuristic (API key invalid)"},
      {"the context says so",
       [&]() -> schema::MissionSpec {
         // The cause is empty and the context has neither a telling type name nor a status, so its
         // message has to decide.
         throw IntakeUnavailableError(failed, std::nullopt, ErrorDetail{"X", std::nullopt, "authentication_error"});
       },
       "heuristic (API key invalid)"},
      {"a network error",
       [&]() -> schema::MissionSpec {
         throw IntakeUnavailableError(failed, ErrorDetail{"APIConnectionError", std::nullopt, "Connection error."});
       },
       "heuristic (LLM unavailable)"},
      {"a 500 on the cause",
       [&]() -> schema::MissionSpec { throw IntakeUnavailableError(failed, ErrorDetail{"APIStatusError", 500, "busy"}); },
       "heuristic (LLM unavailable)"},
      {"the intake switched off",
       []() -> schema::MissionSpec { throw IntakeUnavailableError("natural-language intake is switched off"); },
       "heuristic (LLM unavailable)"},
      {"an invalid mission after the re-prompts",
       []() -> schema::MissionSpec { throw schema::SchemaValidationError("robot.class='x' is not one of ..."); },
       "heuristic (LLM unavailable)"},
  };
  for (const Case& c : cases) {
    FakeIntake fake{.answer = c.answer};
    // The surrounding blanks and newline are stripped before the text is read, which the notes
    // check on the fallback rows confirms.
    const TextSpec r = spec_from_text("  " + unsure + "\n", true, fake.seam());
    EXPECT_EQ(r.source, c.source) << c.name;
    EXPECT_EQ(fake.calls, 1) << c.name;
    if (c.source == "llm") {
      EXPECT_EQ(r.spec["robot"]["source"], "describe");
      EXPECT_EQ(r.spec["robot"]["class"], "humanoid");
      EXPECT_EQ(r.spec["notes"], "from the model");
    } else {
      EXPECT_EQ(r.spec["robot"]["class"], "diff_drive") << c.name;
      EXPECT_EQ(r.spec["notes"], unsure) << c.name;
    }
  }
  // This build's own intake is not there: the heuristic answers, and says so.
  EXPECT_EQ(spec_from_text(unsure).source, "heuristic (LLM unavailable)");
}

// In each row a single condition keeps the intake from being asked. The fake would answer with a
// mission, and the source would then read "llm", so "heuristic" with zero calls shows that the
// gate closed first.
TEST(ComposeIntake, TheHeuristicAloneWhenItIsSureOrMayNotAsk) {
  const std::string unsure = "a robot that waters plants";
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::string text;
    bool prefer_llm;
  };
  const std::vector<Case> cases = {
      {"no key", std::nullopt, unsure, true},
      {"an empty key", "", unsure, true},
      {"not preferred", "sk-test", unsure, false},
      {"a sure answer", "sk-test", "a quadcopter with a lidar", true},
  };
  for (const Case& c : cases) {
    const ScopedEnv key("ANTHROPIC_API_KEY", c.key);
    FakeIntake fake{.answer = llm_mission};
    const TextSpec r = spec_from_text(c.text, c.prefer_llm, fake.seam());
    EXPECT_EQ(r.source, "heuristic") << c.name;
    EXPECT_EQ(fake.calls, 0) << c.name;
    EXPECT_EQ(r.spec["robot"]["source"], "describe");
  }
}

TEST(ComposeIntake, BlankTextIsRefused) {
  // Absent, empty and blank text end the same way. The last value includes an ideographic space,
  // so stripping must cover more than ASCII blanks.
  for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>(" \t\n\u3000")}) {
    // Catching by hand allows the message to be compared as well as the type.
    try {
      spec_from_text(text);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "empty description");
    }
  }
}

TEST(ComposeIntake, TheIntakeErrorKeepsItsCause) {
  const IntakeUnavailableError e("down", ErrorDetail{"APIStatusError", 401, "bad key"});
  EXPECT_STREQ(e.code(), "intake_unavailable");
  EXPECT_EQ(e.http_status(), 503);
  EXPECT_EQ(e.cause()->http_status, 401);
  // The error's own type name and message give no sign of a rejected key; the 401 of its cause
  // decides. With no cause, as in the next check, the answer is false.
  EXPECT_TRUE(is_auth_error(e));
  EXPECT_FALSE(is_auth_error(IntakeUnavailableError("down")));
  // The class sits inside nested namespaces, an unnamed one included, so this also checks that the
  // qualifiers are cut off.
  EXPECT_EQ(error_detail(AuthenticationError("x")).type_name, "AuthenticationError");
  EXPECT_THROW(parse_mission_unavailable("anything"), IntakeUnavailableError);
}

}  // namespace
}  // namespace vantorel::ros2::compose
