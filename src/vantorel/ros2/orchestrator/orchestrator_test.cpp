// The workflow's stage sequence over scripted neighbours: the events of each
// mission form, the errors that end a run and where, the callback.

#include "vantorel/ros2/orchestrator/orchestrator.h"

#include <gtest/gtest.h>

#include "test_support/fake_http.h"
#include "vantorel/dotenv.h"
#include "vantorel/ros2/orchestrator/fake_services_test.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::orchestrator {
namespace {

using testing::FakeWorld;
using testing::mission_of;

// Flattens each event to "stage status: detail" so that a whole sequence compares as strings. An
// empty detail still leaves the separator, as in "verify started: ".
std::vector<std::string> lines(const std::vector<StageEvent>& events) {
  std::vector<std::string> out;
  for (const StageEvent& e : events) out.push_back(e.stage + " " + e.status + ": " + e.detail);
  return out;
}

// Two events are emitted, the first with a callback and the second with a null one. Both land in
// the list while `seen` gets one, which shows that recording does not depend on having a listener.
TEST(StageRecords, EventsAndResultAreValues) {
  EXPECT_EQ(StageEvent({"plan", "started"}).detail, "");
  EXPECT_EQ((StageEvent{"plan", "started", "x"}), (StageEvent{"plan", "started", "x"}));
  EXPECT_EQ(std::vector<std::string_view>(STAGES.begin(), STAGES.end()),
            (std::vector<std::string_view>{"intake", "model", "plan", "generate", "verify"}));
  std::vector<StageEvent> events;
  std::vector<StageEvent> seen;
  emit(events, [&](const StageEvent& e) { seen.push_back(e); }, "verify", "started");
  emit(events, nullptr, "verify", "failed", "why");
  EXPECT_EQ(lines(events), (std::vector<std::string>{"verify started: ", "verify failed: why"}));
  EXPECT_EQ(seen.size(), 1u);
}

// The empty string is run as well, because the variant's type alone selects the prose path: even a
// mission with no text goes to review and is not rejected earlier.
TEST(Ros2Workflow, ProseStopsForReviewAfterTwoEvents) {
  for (const std::string prose : {"a rover that patrols the lab", ""}) {
    // A fresh world for each text keeps `calls` from carrying over, so the check at the end can
    // compare the complete call list.
    FakeWorld world;
    std::vector<StageEvent> seen;
    try {
      ros2_workflow(prose, world.tmp.path(), [&](const StageEvent& e) { seen.push_back(e); }, world.services());
      FAIL() << "no review";
    } catch (const intake::hitl::ReviewRequiredError& e) {
      EXPECT_EQ(e.review().intake.raw_prose, prose);
      EXPECT_EQ(e.message(), "Human review required before generation.");
    }
    EXPECT_EQ(lines(seen), (std::vector<std::string>{"intake started: parsing prose mission",
                                                     "intake completed: parsed; human review required before generation"}));
    // The review builder is the sole neighbour called, so nothing was planned, generated or gated
    // before the exception left the run.
    EXPECT_EQ(world.calls, std::vector<std::string>{"review " + prose});
  }
}

// Nine events come from one for the skipped intake and a started and closing pair for each of the
// four later stages: 1 + 4 * 2 = 9.
TEST(Ros2Workflow, MissionRunsNineEvents) {
  FakeWorld world;
  const schema::MissionSpec mission =
      mission_of({{"class", "diff_drive"}, {"source", "upload_urdf"}, {"drive", "diff_drive"}, {"reference", "/in/robot.urdf"}});
  const WorkflowResult result = ros2_workflow(mission, world.tmp.path(), nullptr, world.services());
  const std::string ws = (world.tmp.path() / "bot_ws").string();
  // The third line is not emitted by the orchestrator itself but by the model stage, into the same
  // list; it names the upload by file name, "robot.urdf" for "/in/robot.urdf". The last line is a
  // failed gate, yet the run still returns a result.
  EXPECT_EQ(lines(result.events), (std::vector<std::string>{
                                      "intake skipped: MissionSpec supplied directly",
                                      "model started: deriving robot model from MissionSpec.robot",
                                      "model completed: 3 joint(s) from robot.urdf",
                                      "plan started: resolving StackPlan from MissionSpec",
                                      "plan completed: packages/stacks resolved for bot",
                                      "generate started: emitting workspace for bot",
                                      "generate completed: " + ws,
                                      "verify started: release gate",
                                      "verify failed: blocked at 'bringup' (unclassified): skipped: this executor "
                                      "cannot launch a live simulation",
                                  }));
  EXPECT_EQ(result.robot_name, "bot");
  EXPECT_EQ(result.ws_dir, world.tmp.path() / "bot_ws");
  EXPECT_FALSE(result.verdict.passed());
  // The calls are compared in order, since each step feeds the next. The word "wheels" in the plan
  // entry shows that the detected wheel layout reached the planner through `PlanGeometry`.
  EXPECT_EQ(world.calls, (std::vector<std::string>{"prepare robot.urdf into _model", "doctor x.prepared.urdf",
                                                   "plan bot 3 joints wheels", "generate bot", "gate bot_ws"}));
  // The generator gets the repaired file, its folder and the joints; the gate the task.
  EXPECT_EQ(world.inputs.urdf_path, world.fixed);
  EXPECT_EQ(world.inputs.mesh_dir, world.fixed.parent_path());
  EXPECT_EQ(world.inputs.joints->size(), 3u);
  // An uploaded robot has no retrieval source to credit, so the provenance stays empty.
  EXPECT_FALSE(world.inputs.retrieval_provenance);
  EXPECT_EQ(world.task, mission.task);
}

// A supplied plan gives seven events: three skipped stages, then a started and closing pair for
// both generate and verify, 3 + 2 * 2 = 7.
TEST(Ros2Workflow, PlanRunsSevenEventsAndAPassingVerdictSaysSo) {
  struct Case {
    std::vector<schema::GateCheck> checks;
    std::string last;
  };
  // The first case has a single passing check, so there is no blocker and the detail falls back to
  // "gate passed". In the second, the failing 'build' check supplies its name, its class in
  // brackets and its message to the blocker text.
  const Case cases[] = {
      {{{"build", true, Json::object(), std::nullopt, std::nullopt, "built"}}, "verify completed: gate passed"},
      {{{"build", false, Json::object(), "missing dep/plugin", std::nullopt, "no colcon"}},
       "verify failed: blocked at 'build' (missing dep/plugin): no colcon"},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.verdict.checks = c.checks;
    // The plan and the path string become temporaries of type `Mission` and `fs::path`. They last
    // until the full expression ends, which is long enough for the references the run holds.
    const WorkflowResult result =
        ros2_workflow(schema::StackPlan{.robot_name = "rover"}, world.tmp.path().string(), nullptr, world.services());
    const auto got = lines(result.events);
    ASSERT_EQ(got.size(), 7u);
    // Only the first four lines are compared as a block; the closing generate line holds the
    // temporary folder's path, and the last line differs by case and is checked on its own.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
              (std::vector<std::string>{"intake skipped: StackPlan supplied directly",
                                        "model skipped: StackPlan supplied directly",
                                        "plan skipped: StackPlan supplied directly",
                                        "generate started: emitting workspace for rover"}));
    EXPECT_EQ(got.back(), c.last);
    EXPECT_EQ(result.robot_name, "rover");
    EXPECT_FALSE(world.inputs.urdf_path);  // the stub workspace
    // A bare plan carries no task, so the gate is handed an empty optional.
    EXPECT_FALSE(world.task);
  }
}

// Three kinds of failure are covered, each ending the run at a different point: validation ahead
// of the first event, the generator between its two events, and the callback during the first
// event.
TEST(Ros2Workflow, ErrorsEndTheRunWhereTheyArise) {
  {  // An invalid mission: no event, the callback never called.
    FakeWorld world;
    schema::MissionSpec bad;
    // This distro value makes `validate` throw, and that call comes before both the first event
    // and the first service.
    bad.targets.distro = "iron";
    int called = 0;
    EXPECT_THROW(ros2_workflow(bad, world.tmp.path(), [&](const StageEvent&) { ++called; }, world.services()),
                 schema::SchemaValidationError);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(world.calls.empty());
  }
  {  // A plan the generator rejects.
    FakeWorld world;
    // The scripted message must turn up unchanged as the detail of the "failed" event, while the
    // exception that leaves the run keeps its own type.
    world.generate_error = "robot_name must be non-empty";
    std::vector<StageEvent> seen;
    EXPECT_THROW(ros2_workflow(schema::StackPlan{}, world.tmp.path(), [&](const StageEvent& e) { seen.push_back(e); },
                               world.services()),
                 schema::SchemaValidationError);
    EXPECT_EQ(lines(seen), (std::vector<std::string>{"intake skipped: StackPlan supplied directly",
                                                     "model skipped: StackPlan supplied directly",
                                                     "plan skipped: StackPlan supplied directly",
                                                     "generate started: emitting workspace for ",
                                                     "generate failed: robot_name must be non-empty"}));
  }
  // A callback failing on the first event stops before any further step.
  for (const Mission& mission : {Mission(std::string("prose")), Mission(mission_of({{"source", "upload_urdf"}, {"reference", "r.urdf"}}))}) {
    // Both forms emit an intake event before they touch a service, so an exception from the
    // callback must leave `calls` empty: prose stops before the review is built, the mission
    // before its model is prepared.
    FakeWorld world;
    EXPECT_THROW(ros2_workflow(mission, world.tmp.path(), [](const StageEvent&) { throw std::runtime_error("closed"); },
                               world.services()),
                 std::runtime_error);
    EXPECT_TRUE(world.calls.empty());
  }
}

}  // namespace
}  // namespace vantorel::ros2::orchestrator

namespace vantorel::ros2::orchestrator {
namespace {

// The composer's free-text intake reaches the prose intake through the seam
// table, and tells a rejected key from a working service by the cause.
TEST(WorkflowServices, ComposerTextIntakeOverThePromptIntake) {
  // The loader's state is reset at both ends, so that neither an earlier test affects this one nor
  // this one a later test. The working directory is a new temporary folder for the same isolation.
  dotenv::reset_loaded_for_testing();
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", "sk-test");
  test_support::ScopedEnv use("VANTOREL_USE_NL_INTAKE", std::nullopt);
  // A model answer in the form of a tool call whose input holds the mission. It gives no robot
  // source, so the "describe" expected below does not come from this reply.
  const Json reply = {{"content", Json::array({Json{{"type", "tool_use"}, {"name", "report_mission"},
                                                     {"input", {{"mission", {{"robot", {{"class", "omni"}}},
                                                                             {"task", {{"success", "fetch"}}}}},
                                                                {"notes", Json::array()}}}}})}};
  struct Case {
    test_support::FakeAnswer answer;
    std::string source;
  };
  // The HTTP status decides the label: 200 yields "llm", 401 the heuristic with a rejected key,
  // and 529 the heuristic with an unavailable service. Both failures still return a spec instead
  // of throwing.
  const Case cases[] = {{test_support::FakeAnswer{200, util::json_dumps(reply)}.typed("application/json"), "llm"},
                        {test_support::FakeAnswer{401, "{\"type\": \"authentication_error\"}"},
                         "heuristic (API key invalid)"},
                        {test_support::FakeAnswer{529, "overloaded"}, "heuristic (LLM unavailable)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Each case starts its own server, so the request count begins at zero. The base address is
    // set after it and, being destroyed in reverse order, is restored before the server goes away.
    test_support::FakeHttpServer server;
    server.on("POST", "/v1/messages", c.answer);
    test_support::ScopedEnv base("VANTOREL_VLM_BASE_URL", server.url());
    const auto [spec, source] = default_workflow_services().spec_from_text("something that helps in the kitchen");
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(spec["robot"]["source"], "describe");
    // Exactly one request is expected in each case, so an overloaded or rejected answer leads
    // straight to the heuristic without a retry.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  dotenv::reset_loaded_for_testing();
}

}  // namespace
}  // namespace vantorel::ros2::orchestrator
