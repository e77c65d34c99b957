// The ros2 and describe commands over a scripted workflow: their lines,
// streams and exit statuses, the --plan refusals, the describe payload, and
// one prose run through the real orchestrator with no key.

#include "vantorel/cli/workflow_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/dotenv.h"

namespace vantorel::cli {
namespace {

namespace orch = ros2::orchestrator;
namespace hitl = ros2::intake::hitl;
using test_support::ScopedEnv;

using testing_cli::parsed;

// Keeps the two streams apart, so a test can check that a line went to the right one.
struct Outcome {
  int status;
  std::string out, err;
};

// A workflow that emits two events, then returns `verdict` or throws `raise`.
struct Scripted {
  // Null lets the workflow return `verdict`; otherwise it is called after both events, so progress
  // is on the stream before the failure.
  std::function<void()> raise = nullptr;
  // A single failed check makes this a draft by default. Tests that need a pass set
  // checks[0].passed to true.
  ros2::schema::VerdictReport verdict = {"rover", {{"bringup", false, Json::object(), std::nullopt, std::nullopt,
                                                    "skipped: cannot launch"}}};
  // The missions the workflow was given, in order. It stays empty when a command stops before
  // calling the workflow, which is how the plan tests prove an early refusal.
  std::vector<orch::Mission> missions = {};
  // What the text intake returns, whatever text it is asked about.
  std::pair<Json, std::string> parsed_text = {Json::object(), "heuristic"};

  // Both lambdas capture `this`, so the Scripted object must outlive the services made from it,
  // and what they record is readable on it after the run.
  Ros2CommandServices services() {
    return {[this](const orch::Mission& m, const std::filesystem::path& out, const orch::ProgressCallback& progress) {
              missions.push_back(m);
              progress({"generate", "started", "emitting workspace for rover"});
              progress({"generate", "completed", (out / "rover_ws").string()});
              if (raise) raise();
              return orch::WorkflowResult{"rover", out / "rover_ws", {.robot_name = "rover"}, verdict, {}};
            },
            [this](const std::string&) { return parsed_text; }};
  }
};

// Calls the command functions directly with string streams, skipping cmd_ros2 and cmd_describe,
// which are tied to the standard streams and the real services. Any first word other than "ros2"
// runs describe.
Outcome run(const std::vector<std::string>& argv, Scripted& scripted) {
  std::ostringstream out, err;
  const Args args = parsed(argv);
  const int status = argv[0] == "ros2" ? run_ros2_command(args, scripted.services(), out, err)
                                       : run_describe_command(args, scripted.services(), out, err);
  return {status, out.str(), err.str()};
}

// The path is fixed as o/rover_ws, so a test that compares against this text must pass "-o o".
const std::string kProgress =
    "  [generate] started: emitting workspace for rover\n  [generate] completed: o/rover_ws\n";

// Gives only a class and a success text. The source, drive and task kind seen in the expected
// review lines ("describe", "none", "goto") are filled in by the validation.
hitl::HitlReview a_review() {
  hitl::HitlReview r{ros2::intake::IntakeResult{ros2::schema::validate_mission_spec(
                                                     {{"robot", {{"class", "diff_drive"}}}, {"task", {{"success", "go"}}}}),
                                                 {{"robot.drive", "inferred", "a rover"}},
                                                 "a rover"}};
  r.blockers = {"needs a model"};
  return r;
}

TEST(Ros2Command, ExitsAndTheirLines) {
  // `out_tail` is what follows the progress lines on the output stream, while `err` is the whole
  // error stream.
  struct Case {
    std::string name;
    std::function<void()> raise;
    bool passes;
    int status;
    std::string out_tail, err;
  };
  const Case cases[] = {
      // A draft's status word is its verdict's, as its exit status is.
      {"draft", nullptr, false, 3, "[DRAFT] workspace: o/rover_ws\n  verdict: DRAFT\n  blocker: blocked at 'bringup' "
                                   "(unclassified): skipped: cannot launch\n", ""},
      {"pass", nullptr, true, 0, "[OK] workspace: o/rover_ws\n  verdict: PASS\n", ""},
      {"review", [] { throw hitl::ReviewRequiredError(a_review()); }, false, 4,
       "[REVIEW REQUIRED] human approval needed before generation:\n"
       "  robot: class=diff_drive source=describe drive=none\n  task: goto -- 'go'\n  field notes (1):\n"
       "    [inferred] robot.drive: a rover\n  BLOCKER: needs a model\n"
       "  -- review the plan above, then re-run with --plan <edited StackPlan JSON> to proceed.\n", ""},
      {"intake", [] { throw ros2::intake::IntakeUnavailableError(ros2::intake::UNAVAILABLE_MESSAGE); }, false, 2, "",
       std::string("error [intake_unavailable]: ") + ros2::intake::UNAVAILABLE_MESSAGE + "\n"},
      {"schema", [] { throw ros2::schema::SchemaValidationError("model derivation failed: x"); }, false, 2, "",
       "error [schema_validation_failed]: model derivation failed: x\n"},
      {"not implemented", [] { throw orch::NotImplementedError("Deriving a robot model ..."); }, false, 2, "",
       "error: not yet implemented: Deriving a robot model ...\n"},
      {"other", [] { throw orch::ComposeError("no module fits"); }, false, 1, "",
       "error: ros2 workflow failed: no module fits\n"},
  };
  // The "other" case throws ComposeError, which has no handler of its own in the ros2 failure
  // report and so shows the general status 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.raise = c.raise;
    if (c.passes) s.verdict.checks[0].passed = true;
    const Outcome o = run({"ros2", "a rover", "-o", "o"}, s);
    EXPECT_EQ(o.status, c.status);
    // Compares the whole stream, so failures must keep the progress already printed and add
    // nothing to it unless the case says so.
    EXPECT_EQ(o.out, kProgress + c.out_tail);
    EXPECT_EQ(o.err, c.err);
    ASSERT_EQ(s.missions.size(), 1u);
    // The prose must arrive as the string alternative of the mission; std::get throws if the
    // command passed another one.
    EXPECT_EQ(std::get<std::string>(s.missions[0]), "a rover");
  }
}

TEST(Ros2Command, PlanFileRefusedBeforeAnyProgress) {
  test_support::TempDir tmp;
  // An empty `reason` is found in any string, so for those cases only the fixed prefix of the
  // message is really checked.
  struct Case {
    std::string name, text, reason;
  };
  const Case cases[] = {
      {"not json", "{robot", ""},
      {"a list", "[1, 2]", ""},
      {"empty name", R"({"robot_name": ""})", "robot_name must be non-empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    const Outcome o = run({"ros2", "--plan", tmp.write(c.name + ".json", c.text).string()}, s);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(o.err.rfind("error: invalid --plan file: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    EXPECT_TRUE(s.missions.empty());
  }
  // A path that doesn't exist must be refused in the same way as a file with bad content.
  Scripted missing;
  const Outcome o = run({"ros2", "--plan", (tmp.path() / "none.json").string()}, missing);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err.rfind("error: invalid --plan file: ", 0), 0u) << o.err;

  // A plan wins over the text; an empty --plan is no plan.
  Scripted with_plan;
  // at(0) throws if the workflow was never reached, and std::get throws if the ignored text was
  // sent in place of the plan.
  run({"ros2", "ignored text", "--plan", tmp.write("p.json", R"({"robot_name": "rover"})").string()}, with_plan);
  EXPECT_EQ(std::get<ros2::schema::StackPlan>(with_plan.missions.at(0)).robot_name, "rover");
  Scripted empty_plan;
  // No text is given either, so the mission falls back to the empty string rather than to an error
  // about the plan.
  run({"ros2", "--plan", ""}, empty_plan);
  EXPECT_EQ(std::get<std::string>(empty_plan.missions.at(0)), "");
}

// Uses the default services, so the result depends on the process environment. The key is unset,
// the working directory is a fresh temporary one, and the dotenv state is reset before the run and
// again after it so that other tests don't inherit it.
TEST(Ros2Command, NoKeyGivesTheIntakeLine) {
  dotenv::reset_loaded_for_testing();
  test_support::TempDir tmp;
  // Declared after `tmp` so that it is destroyed first, and the directory is left before it is
  // removed.
  test_support::ScopedCwd cwd(tmp.path());
  ScopedEnv no_key("ANTHROPIC_API_KEY", std::nullopt);
  std::ostringstream out, err;
  const int status = run_ros2_command(parsed({"ros2", "-o", tmp.path().string()}), default_ros2_command_services(), out, err);
  dotenv::reset_loaded_for_testing();
  EXPECT_EQ(status, 2);
  // Only the first intake event may appear: the run has to stop there, before any generation.
  EXPECT_EQ(out.str(), "  [intake] started: parsing prose mission\n");
  EXPECT_EQ(err.str(), std::string("error [intake_unavailable]: ") + ros2::intake::UNAVAILABLE_MESSAGE + "\n");
}

// Checks describe_payload alone, without validation, so it pins down what the options produce and
// not whether such a mission is accepted.
TEST(DescribeCommand, OptionPathPayloads) {
  struct Case {
    std::vector<std::string> options;
    Json robot;
    std::vector<std::string> sensors;
  };
  // These are the defaults of the dimension options, as no case sets them.
  const Json dims = {{"wheelbase_m", 0.7}, {"track_m", 0.5}, {"wheel_radius_m", 0.12}};
  // The first case shows the default drive, ackermann, which also picks the class. That is why
  // naming only diff_drive as the class still leaves an ackermann drive, and why "--drive none"
  // alone gives a diff_drive robot that keeps its dimensions.
  const Case cases[] = {
      {{}, {{"class", "ackermann"}, {"source", "describe"}, {"drive", "ackermann"}, {"dimensions", dims}},
       {"lidar_2d", "camera"}},
      {{"--drive", "diff_drive"}, {{"class", "diff_drive"}, {"source", "describe"}, {"drive", "diff_drive"}, {"dimensions", dims}},
       {"lidar_2d", "camera"}},
      {{"--drive", "none"}, {{"class", "diff_drive"}, {"source", "describe"}, {"drive", "none"}, {"dimensions", dims}},
       {"lidar_2d", "camera"}},
      {{"--class", "diff_drive"}, {{"class", "diff_drive"}, {"source", "describe"}, {"drive", "ackermann"}, {"dimensions", dims}},
       {"lidar_2d", "camera"}},
      {{"--class", "drone", "--drive", "diff_drive"}, {{"class", "drone"}, {"source", "describe"}, {"drive", "none"}},
       {"lidar_2d", "camera"}},
      {{"--class", "arm", "--sensors", "lidar, ,camera,"}, {{"class", "arm"}, {"source", "describe"}, {"drive", "none"}},
       {"lidar_2d", "camera"}},
      {{"--class", "arm", "--sensors", ""}, {{"class", "arm"}, {"source", "describe"}, {"drive", "none"}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"describe"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(::testing::PrintToString(argv));
    const Json payload = describe_payload(parsed(argv));
    // Compares the whole object, so a drone or an arm with leftover dimensions would fail here.
    EXPECT_EQ(payload["robot"], c.robot);
    std::vector<std::string> types;
    for (const Json& s : payload["sensors"]) {
      types.push_back(s["type"]);
      EXPECT_EQ(s["rate_hz"], 10.0);
    }
    // Order counts as well as content: the sensors must stand as they were listed, with "lidar"
    // already turned into "lidar_2d".
    EXPECT_EQ(types, c.sensors);
    EXPECT_EQ(payload["stacks"], Json::object());
    EXPECT_EQ(payload["targets"], (Json{{"distro", "humble"}, {"sim", "gz"}}));
    // The count in the sentence is taken after blank pieces are dropped, so "lidar, ,camera," must
    // say 2 and an empty list 0.
    EXPECT_EQ(payload["task"]["success"], "spawn " + c.robot["class"].get<std::string>() + " robot with " +
                                              std::to_string(c.sensors.size()) + " sensor(s)");
    EXPECT_EQ(payload["task"]["world_name"], "empty");
  }
}

TEST(DescribeCommand, ExitsAndTheirLines) {
  struct Case {
    std::string name;
    std::vector<std::string> argv;
    std::function<void()> raise;
    int status;
    std::string out, err;
  };
  // The count of 2 comes from the default sensor list, since the arm cases don't name any sensors.
  const std::string composing = "Composing arm robot (2 sensor(s)) -> ROS 2 package...\n";
  // The unknown sensor leaves the output empty because validation fails before the "Composing"
  // line. The review shares status 3 with the draft and differs by its error line, and a
  // NotImplementedError gives 1 here where ros2 gives 2.
  const Case cases[] = {
      {"draft", {"describe", "--class", "arm", "-o", "o"}, nullptr, 3,
       composing + kProgress + "\nPackage: o/rover_ws\nVerdict: DRAFT -- blocked at 'bringup' (unclassified): skipped: "
                               "cannot launch\n", ""},
      {"unknown sensor", {"describe", "--sensors", "gps,lidar"}, nullptr, 2, "",
       "error: sensor.type='gps' is not one of ('camera', 'depth_camera', 'lidar_2d', 'lidar_3d', 'imu', "
       "'force_torque')\n"},
      {"review", {"describe", "--class", "arm", "-o", "o"}, [] { throw hitl::ReviewRequiredError(a_review()); }, 3,
       composing + kProgress, "review pending: Human review required before generation.\n"},
      {"compose", {"describe", "--class", "arm", "-o", "o"}, [] { throw orch::ComposeError("no module fits"); }, 1,
       composing + kProgress, "note: workflow stopped at verify (ComposeError): no module fits\n"},
      {"not implemented", {"describe", "--class", "arm", "-o", "o"}, [] { throw orch::NotImplementedError("x"); }, 1,
       composing + kProgress, "note: workflow stopped at verify (NotImplementedError): x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    s.raise = c.raise;
    const Outcome o = run(c.argv, s);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(DescribeCommand, TextPathTakesTheIntakeAndTheTargetOptions) {
  Scripted s;
  // The parsed targets name one distro and no sim, so the test covers both an option that replaces
  // a parsed value and one that fills a gap.
  s.parsed_text = {Json{{"robot", {{"class", "diff_drive"}, {"source", "describe"}, {"drive", "diff_drive"}}},
                        {"sensors", Json::array({Json{{"type", "lidar_2d"}}})},
                        {"targets", {{"distro", "humble"}}},
                        {"task", {{"success", "drive"}}}},
                   "llm"};
  s.verdict.checks[0].passed = true;
  // The class option is there to be ignored: with text given, the robot comes from the intake, so
  // the output must say diff_drive and not arm.
  const Outcome o = run({"describe", "a rover with a lidar", "--class", "arm", "--distro", "jazzy", "-o", "o"}, s);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "Parsed description via llm: class=diff_drive, sensors=['lidar_2d']\n"
                   "Composing diff_drive robot (1 sensor(s)) -> ROS 2 package...\n" +
                       kProgress + "\nPackage: o/rover_ws\nVerdict: PASS\n");
  // describe hands the workflow a validated MissionSpec, not a string or a plan; std::get throws
  // for either of those.
  const auto& mission = std::get<ros2::schema::MissionSpec>(s.missions.at(0));
  EXPECT_EQ(mission.targets.distro, "jazzy");
  EXPECT_EQ(mission.targets.sim, "gz");
}

// ModelFromUrdfError and NotAvailableError have no cast of their own in error_type_name, so they
// exercise the util fallback.
TEST(DescribeCommand, ErrorTypeNames) {
  EXPECT_EQ(error_type_name(ros2::schema::SchemaValidationError("x")), "SchemaValidationError");
  EXPECT_EQ(error_type_name(errors::ModelFromUrdfError("x")), "ModelFromUrdfError");
  EXPECT_EQ(error_type_name(orch::ComposeError("x")), "ComposeError");
  EXPECT_EQ(error_type_name(orch::NotImplementedError("x")), "NotImplementedError");
  EXPECT_EQ(error_type_name(errors::NotAvailableError("x")), "NotAvailableError");
  try {
    // Throws an object of a type derived from both IntakeUnavailableError and
    // std::nested_exception, so its exact type is not the one to be named; only a match on the
    // base gives the expected name.
    std::throw_with_nested(ros2::intake::IntakeUnavailableError("x"));
  } catch (const std::exception& e) {
    EXPECT_EQ(error_type_name(e), "IntakeUnavailableError");
  }
}

}  // namespace
}  // namespace vantorel::cli
