/*
 * Runs the gate on small workspaces written to disk, with a scripted backend in place of a
 * simulator, and checks how its live stages judge a run. Workspace, arm_plan(), goto_task() and
 * healthy() fit together so that the unchanged set passes every stage. A test then alters the
 * record, the options or the files and compares the deciding check, its evidence and the launches
 * made. The options hold a plain pointer to the executor, so each executor is declared in a scope
 * that outlasts its run_gate call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "test_support/test_support.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/ros2/verify/mission_checks.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// A live backend whose builds pass and whose one launch returns the record
// a test built; records what it was asked.
class ScriptedLive : public LiveSubprocessExecutor {
 public:
  // The record is taken by value, so a change a test makes to its own copy after this point does
  // not reach the gate. With `launch` false the backend still has launch_and_observe but says it
  // may not be used.
  explicit ScriptedLive(LiveBringupResult answer, bool launch = true) : answer_(std::move(answer)), launch_(launch) {}
  // The build needs colcon to be reported as present; every other tool is reported as absent.
  bool available(const std::string& tool) override { return tool == "colcon"; }
  bool can_launch() override { return launch_; }
  // Every command succeeds at once with empty output, whatever it is, so the build stage passes
  // without changing the workspace.
  ExecResult run(const std::vector<std::string>&, const fs::path&, double, const std::optional<EnvOverlay>&) override {
    return {0, "", ""};
  }
  LiveBringupResult launch_and_observe(const fs::path& ws_dir, const std::string& bringup_pkg,
                                       const LaunchObserveOptions& options) override {
    // Noted before the answer is returned, so the size of `launches` tells a test whether the gate
    // launched at all and whether it did so once.
    launches.push_back({ws_dir, bringup_pkg, options});
    return answer_;
  }
  struct Launch {
    fs::path ws_dir;
    std::string pkg;
    LaunchObserveOptions options;
  };
  std::vector<Launch> launches;

 private:
  LiveBringupResult answer_;
  bool launch_;
};

// The same, but no SubprocessExecutor: it runs nothing on this host.
class RemoteLive : public Executor, public LiveLauncher {
 public:
  // The scripted backend is a member here and not a base: deriving from it would make this class a
  // SubprocessExecutor as well, and the gate would then ask for the host's preflight.
  explicit RemoteLive(LiveBringupResult answer) : inner_(std::move(answer)) {}
  bool available(const std::string& tool) override { return inner_.available(tool); }
  bool can_launch() override { return true; }
  ExecResult run(const std::vector<std::string>& cmd, const fs::path& cwd, double timeout_s,
                 const std::optional<EnvOverlay>& env) override {
    return inner_.run(cmd, cwd, timeout_s, env);
  }
  LiveBringupResult launch_and_observe(const fs::path& ws_dir, const std::string& pkg,
                                       const LaunchObserveOptions& options) override {
    return inner_.launch_and_observe(ws_dir, pkg, options);
  }

 private:
  ScriptedLive inner_;
};

// A healthy run of a one-arm robot with its controllers and a finished goal.
LiveBringupResult healthy() {
  LiveBringupResult live;
  live.launched = true;
  live.survived_settle = true;
  // Only INFO lines, one of them ended by a carriage return and line feed, so the log must be
  // judged clean with either line ending.
  live.launch_log = "[INFO] [robot_state_publisher-1]: process started\r\n[INFO] [spawner]: loaded arm";
  live.node_names = {"/robot_state_publisher", "/controller_manager", "/gz_bridge"};
  // The edges form one chain, odom to base_link to arm_link, so there is a single root. Adding an
  // edge between two frames not in it gives a second tree.
  live.tf_edges = {{"odom", "base_link"}, {"base_link", "arm_link"}};
  // The joint is the one the workspace's URDF defines, and 0.25 lies within its limits of -1 and
  // 1.
  live.joint_states = {{"j_arm_link", 0.25}};
  live.controllers = {{"joint_state_broadcaster", "active"}, {"arm_controller", "active"}};
  live.mission_evidence = MissionEvidence{};
  // This pose is exactly the waypoint of goto_task(). The two must change together, or the cases
  // that expect a pass end at the mission stage.
  live.mission_evidence->final_pose = std::make_pair(1.0, 2.0);
  live.recording_paths = {{"bag", "/ws/verify_artifacts/mission_bag"}};
  return live;
}

// A goal at (1, 2). The row that moves the final pose to (4, 6) is off by 3 and 4, a distance of
// 5, and so misses it.
schema::TaskSpec goto_task() {
  schema::TaskSpec task;
  task.kind = "goto";
  task.waypoints = {Json{{"x", 1.0}, {"y", 2.0}}};
  return task;
}

// A workspace the static stage accepts: a description package with an arm
// of one revolute joint.
struct Workspace {
  // Members are initialised in the order they are declared: `ws` is built from `tmp` and `urdf`
  // from `ws`, so this order has to stay.
  test_support::TempDir tmp;
  fs::path ws = tmp.path() / "bot_ws";
  fs::path urdf = ws / "src/bot_description/urdf/bot.urdf";
  Workspace() {
    tmp.write("bot_ws/src/bot_description/package.xml",
              "<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>bot_description</name>\n</package>");
    tmp.write("bot_ws/src/bot_description/CMakeLists.txt", "project(bot_description)\n");
    // The revolute joint counts as movable, which is what makes the gate expect an arm_controller
    // even when the plan names none.
    tmp.write("bot_ws/src/bot_description/urdf/bot.urdf",
              R"(<robot name="bot"><link name="base_link"/><link name="arm_link"/>
    <joint name="j_arm_link" type="revolute"><parent link="base_link"/><child link="arm_link"/>
      <limit lower="-1" upper="1" effort="1" velocity="1"/></joint></robot>)");
  }
};

schema::StackPlan arm_plan() {
  schema::StackPlan plan;
  plan.robot_name = "bot";
  // The name matches the active controller in healthy(). It is also the name the generator's rule
  // falls back on, so planned and fallback cases expect the same controller.
  plan.controllers = {Json{{"name", "arm_controller"}, {"type", "joint_trajectory_controller/JointTrajectoryController"}}};
  return plan;
}

using Issues = std::vector<PreflightIssue>;

struct Outcome {
  const char* name;
  // Changes the healthy record, the options or the launch permission before the executor is built;
  // a row that changes nothing is the passing one.
  std::function<void(LiveBringupResult&, GateOptions&, bool& can_launch)> edit;
  const char* last_stage;
  bool passed;
  std::optional<std::string> taxonomy_class;
  std::string message;  // the deciding check's message, or its start when it ends in "..."
  bool recorded;        // recording_paths carried
  bool launched;
};

// The rows follow the order of the stages, and each spoils one thing in an otherwise healthy run,
// so the stage reached shows which check caught it.
TEST(LiveStages, EachOutcomeEndsAtItsStage) {
  const std::string cannot =
      "skipped: this executor cannot launch a live simulation (no Gazebo/ROS 2 runtime wired up in this environment)";
  const Outcome outcomes[] = {
      {"cannot launch", [](auto&, auto&, bool& can) { can = false; }, "bringup", false, std::nullopt, cannot, false,
       false},
      {"blocking preflight",
       [](auto&, GateOptions& o, bool&) {
         // One issue that does not block comes before two that do. The expected message joins just
         // the blocking two with "; ", so "two majors" must not appear in it, and nothing is
         // launched.
         o.preflight = [](const auto&) {
           return Issues{{"transport_consistency", false, "two majors"}, {"sim_launchable", true, "no gz"},
                         {"control_plugin", true, "no plugin"}};
         };
       },
       "bringup", false, "missing dep/plugin", "environment preflight failed: no gz; no plugin", false, false},
      {"died, unclassified",
       [](LiveBringupResult& l, auto&, bool&) { l.survived_settle = false, l.launch_log = "segfault"; }, "bringup",
       false, std::nullopt, "bringup.launch.py died during startup (unclassified)", false, true},
      {"died, classified",
       [](LiveBringupResult& l, auto&, bool&) {
         // The log text decides the class: this line is classified as a missing dependency, while
         // "segfault" in the row before stays unclassified. A launch that died in startup carries
         // no recordings into the verdict, although the record holds one.
         l.survived_settle = false, l.launch_log = "[ERROR] package 'bot_bringup' not found";
       },
       "bringup", false, "missing dep/plugin", "bringup.launch.py died during startup (missing dep/plugin)", false,
       true},
      {"error line",
       [](LiveBringupResult& l, auto&, bool&) { l.launch_log += "\n[ERROR] [spawner]: self-collision at start"; },
       "bringup", false, "self-collision", "1 error/fatal line(s); all nodes active", true, true},
      {"missing node", [](LiveBringupResult& l, auto&, bool&) { l.node_names = {"/robot_state_publisher"}; },
       "bringup", false, std::nullopt, "clean; 1 node(s) not active: ['/controller_manager']", true, true},
      {"namespaced publisher", [](LiveBringupResult& l, auto&, bool&) {
         // Node names are compared in full, so a publisher under the /bot namespace does not stand
         // in for /robot_state_publisher. The controller manager is present, which leaves a count
         // of 1.
         l.node_names = {"/bot/robot_state_publisher", "/controller_manager"};
       }, "bringup", false, std::nullopt, "clean; 1 node(s) not active: ['/robot_state_publisher']", true, true},
      {"observer error", [](LiveBringupResult& l, auto&, bool&) { l.observer_error = "no rclpy"; }, "physical", false,
       std::nullopt, "skipped: TF/joint-state observer failed: no rclpy", true, true},
      {"TF", [](LiveBringupResult& l, auto&, bool&) { l.tf_edges.push_back({"map2", "camera"}); }, "physical", false,
       std::nullopt, "disconnected TF tree: ...", true, true},
      {"inactive", [](LiveBringupResult& l, auto&, bool&) { l.controllers["arm_controller"] = "inactive"; },
       "control", false, std::nullopt, "all finite", true, true},
      {"unobserved", [](LiveBringupResult& l, auto&, bool&) { l.controllers.erase("arm_controller"); }, "control",
       false, std::nullopt, "all finite; planned controllers never observed: ['arm_controller']", true, true},
      {"nan", [](LiveBringupResult& l, auto&, bool&) {
         // A NaN joint fails the control stage even though both controllers are active. The
         // message then lists the controllers in name order.
         l.joint_states["j_arm_link"] = std::numeric_limits<double>::quiet_NaN();
       }, "control", false, std::nullopt,
       "non-finite value(s): ['j_arm_link']; controllers={'arm_controller': 'active', 'joint_state_broadcaster': "
       "'active'}",
       true, true},
      {"no task", [](auto&, GateOptions& o, bool&) { o.task.reset(); }, "mission", false, std::nullopt,
       kMissionSkippedMessage, true, true},
      {"goal unreached", [](LiveBringupResult& l, auto&, bool&) { l.mission_evidence->final_pose = {4.0, 6.0}; },
       "mission", false, "goal unreached", "...", true, true},
      {"no evidence at all", [](LiveBringupResult& l, auto&, bool&) { l.mission_evidence.reset(); }, "mission", false,
       "goal unreached", "...", true, true},
      {"passes", [](auto&, auto&, bool&) {}, "mission", true, std::nullopt, "...", true, true},
  };
  for (const Outcome& o : outcomes) {
    // Each row gets its own workspace, record and options, so an edit cannot leak into the next
    // row.
    Workspace workspace;
    LiveBringupResult live = healthy();
    GateOptions options;
    options.task = goto_task();
    // ScriptedLive is a SubprocessExecutor, so with this left empty the gate would examine the
    // real host and the result would depend on the machine running the test.
    options.preflight = [](const auto&) { return Issues{}; };
    bool can_launch = true;
    // Has to come before the executor is built, which takes its own copy of the record, and after
    // the defaults are set, since a row may replace the preflight or drop the task.
    o.edit(live, options, can_launch);
    ScriptedLive executor(live, can_launch);
    options.executor = &executor;
    const schema::VerdictReport verdict = run_gate(workspace.ws, arm_plan(), options);
    // The first failing check ends the run, so the last one is either that failure or, in a
    // passing run, the mission check.
    const schema::GateCheck& last = verdict.checks.back();
    EXPECT_EQ(last.stage, o.last_stage) << o.name;
    EXPECT_EQ(last.passed, o.passed) << o.name;
    EXPECT_EQ(verdict.passed(), o.passed) << o.name;
    EXPECT_EQ(last.taxonomy_class, o.taxonomy_class) << o.name;
    // The bare "..." has to be tested before the ending: it also ends in three dots, and cutting
    // them off would leave an empty prefix that every message matches.
    if (o.message == "...") {
      // The expected text and evidence come from evaluate_mission on the same record, so these
      // rows prove that the gate hands its result on unchanged. A record without mission evidence
      // is expected to be judged like an empty one. The rows that get here all keep their task.
      const MissionObservation expected =
          evaluate_mission(*options.task, live.mission_evidence.value_or(MissionEvidence{}));
      EXPECT_EQ(last.message, expected.detail) << o.name;
      EXPECT_EQ(last.evidence, expected.evidence) << o.name;
    } else if (o.message.ends_with("...")) {
      // Drops the three dots and compares the rest as a prefix: "disconnected TF tree: ..."
      // accepts any message that starts with "disconnected TF tree: ".
      EXPECT_TRUE(last.message.starts_with(o.message.substr(0, o.message.size() - 3))) << o.name << ": " << last.message;
    } else {
      EXPECT_EQ(last.message, o.message) << o.name;
    }
    EXPECT_EQ(!verdict.recording_paths.empty(), o.recorded) << o.name;
    EXPECT_EQ(executor.launches.size(), o.launched ? 1u : 0u) << o.name;
    // Every check before the deciding one passed.
    for (std::size_t i = 0; i + 1 < verdict.checks.size(); ++i) EXPECT_TRUE(verdict.checks[i].passed) << o.name;
  }
}

// One passing run shows what the gate hands to the launcher and what evidence each stage keeps; a
// second run, with a blocking preflight, shows that nothing is launched.
TEST(LiveStages, TheRunIsLaunchedOnceWithTheGatesArgumentsAndJudgedEvidenceIsKept) {
  Workspace workspace;
  LiveBringupResult live = healthy();
  // Both of its 2 cells are unknown, so the costmap is judged not ok, yet the control stage is
  // still expected to pass.
  live.costmap = Json{{"width", 2}, {"height", 1}, {"unknown", 2}, {"free", 0}, {"lethal", 0}, {"total", 2}};
  ScriptedLive executor(live);
  GateOptions options;
  options.executor = &executor;
  options.task = goto_task();
  options.launch_args = {"gz_args:=-s -r empty.sdf"};
  // The two times differ from each other, so passing them in the wrong order would show up below.
  options.settle_time = 2.5;
  options.observe_time = 1.5;
  // An issue that does not block lets the run go on and turns up among the bringup evidence as a
  // warning.
  options.preflight = [](const auto&) { return Issues{{"transport_consistency", false, "two majors"}}; };
  const auto verdict = run_gate(workspace.ws, arm_plan(), options);
  // Asserted and not just expected, because the lines below index the first launch.
  ASSERT_EQ(executor.launches.size(), 1u);
  EXPECT_EQ(executor.launches[0].ws_dir, workspace.ws);
  EXPECT_EQ(executor.launches[0].pkg, "bot_bringup");
  EXPECT_EQ(executor.launches[0].options.launch_args, options.launch_args);
  EXPECT_EQ(executor.launches[0].options.settle_time, 2.5);
  EXPECT_EQ(executor.launches[0].options.observe_time, 1.5);
  // Static, build, bringup, physical, control and mission, in that order; the indexes 2, 3 and 4
  // used below rely on it.
  ASSERT_EQ(verdict.checks.size(), 6u);
  EXPECT_TRUE(verdict.passed());
  EXPECT_EQ(verdict.recording_paths, live.recording_paths);
  const auto& bringup = verdict.checks[2];
  EXPECT_EQ(bringup.message, "bringup clean");
  EXPECT_EQ(bringup.evidence["discovered_nodes"], Json(live.node_names));
  EXPECT_EQ(bringup.evidence["preflight_warnings"],
            Json::array({Json{{"check", "transport_consistency"}, {"blocking", false}, {"message", "two majors"}}}));
  EXPECT_EQ(bringup.evidence["node_liveness"]["ok"], true);
  const auto& physical = verdict.checks[3];
  EXPECT_EQ(physical.message, "complete and connected");
  EXPECT_EQ(physical.evidence["tf_edges"], Json::parse(R"([["odom", "base_link"], ["base_link", "arm_link"]])"));
  EXPECT_TRUE(physical.evidence.contains("roots"));
  // An all-unknown costmap is evidence, not a failure.
  const auto& control = verdict.checks[4];
  EXPECT_TRUE(control.passed);
  EXPECT_EQ(control.evidence["costmap"]["ok"], false);
  EXPECT_EQ(control.evidence["controllers"]["arm_controller"], "active");

  // The blocking preflight lists every issue and launches nothing.
  ScriptedLive blocked(live);
  // The options are reused, so the executor pointer is moved to a fresh backend whose list of
  // launches starts empty.
  options.executor = &blocked;
  options.preflight = [](const auto&) {
    return Issues{{"sim_launchable", true, "no gz"}, {"transport_consistency", false, "w1"},
                  {"ros_gz_generation_match", false, "w2"}};
  };
  const auto refused = run_gate(workspace.ws, arm_plan(), options);
  // One of the three issues blocks, but the evidence keeps the other two as well.
  EXPECT_EQ(refused.checks.back().evidence["preflight_issues"].size(), 3u);
  EXPECT_TRUE(blocked.launches.empty());
}

TEST(LiveStages, ABackendThatRunsNothingHereSkipsThePreflight) {
  Workspace workspace;
  RemoteLive executor(healthy());
  GateOptions options;
  options.executor = &executor;
  options.task = goto_task();
  int asked = 0;
  // Returns a blocking issue, so a gate that did ask would fail the run as well as raise the
  // counter.
  options.preflight = [&](const auto&) {
    ++asked;
    return Issues{{"sim_launchable", true, "no gz"}};
  };
  const auto verdict = run_gate(workspace.ws, arm_plan(), options);
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(verdict.passed());
  // The list is there but empty when the preflight was not asked, so a reader of the evidence
  // finds the key either way.
  EXPECT_EQ(verdict.checks[2].evidence["preflight_warnings"], Json::array());

  // A backend that can launch but cannot observe is skipped like one that cannot launch.
  class LaunchOnly : public ScriptedLive {
   public:
    using ScriptedLive::ScriptedLive;
  };
  // Claims that it can launch but is no LiveLauncher, so the gate has no launch_and_observe to
  // call. The expected message is the bringup one, so the default ExecResult has to count as a
  // passed build.
  struct Plain : Executor {
    bool available(const std::string& t) override { return t == "colcon"; }
    bool can_launch() override { return true; }
    ExecResult run(const std::vector<std::string>&, const fs::path&, double, const std::optional<EnvOverlay>&) override {
      return {};
    }
  } plain;
  options.executor = &plain;
  EXPECT_TRUE(run_gate(workspace.ws, arm_plan(), options).checks.back().message.starts_with("skipped: this executor"));
}

// Covers the rule over plan and description first on its own, through expected_controllers, then
// through a whole gate run.
TEST(LiveStages, ExpectedControllersFollowTheGeneratorsRule) {
  const std::string arm_urdf = R"(<robot name="bot"><link name="base_link"/><link name="arm_link"/>
    <joint name="j_arm_link" type="revolute"><parent link="base_link"/><child link="arm_link"/></joint></robot>)";
  const std::string fixed_urdf = R"(<robot name="bot"><link name="base_link"/><link name="cam"/>
    <joint name="j_cam" type="fixed"><parent link="base_link"/><child link="cam"/></joint></robot>)";
  struct Case {
    const char* name;
    std::optional<std::string> urdf;
    bool planned;
    std::vector<std::string> expected;
  };
  // A description that can be read outranks the plan: with a fixed joint alone the planned
  // controller is dropped, and with a movable joint arm_controller is expected even if none is
  // planned. When it is absent or cannot be parsed the plan's names are used, which may be none.
  const Case cases[] = {
      {"no description, planned", std::nullopt, true, {"arm_controller"}},
      {"no description, none planned", std::nullopt, false, {}},
      {"movable joint, none planned", arm_urdf, false, {"arm_controller"}},
      {"movable joint, planned", arm_urdf, true, {"arm_controller"}},
      {"nothing moves, planned", fixed_urdf, true, {}},
      {"unreadable description", std::string("<robot"), false, {}},
  };
  for (const Case& c : cases) {
    Workspace workspace;
    if (c.urdf) {
      workspace.tmp.write("bot_ws/src/bot_description/urdf/bot.urdf", *c.urdf);
    } else {
      // Workspace always writes a URDF, so the case without a description has to delete it.
      fs::remove(workspace.urdf);
    }
    schema::StackPlan plan = arm_plan();
    if (!c.planned) plan.controllers.clear();
    EXPECT_EQ(expected_controllers(workspace.ws, plan), c.expected) << c.name;
  }

  // A robot that moves without planned controllers still needs its
  // controller manager and its arm_controller.
  Workspace workspace;
  LiveBringupResult live = healthy();
  // The controller manager is left out on purpose. The plan names no controllers, so the message
  // below can only come from the movable joint in the URDF. The run ends at bringup, so the unset
  // task plays no part.
  live.node_names = {"/robot_state_publisher"};
  ScriptedLive executor(live);
  GateOptions options;
  options.executor = &executor;
  options.preflight = [](const auto&) { return Issues{}; };
  schema::StackPlan bare = arm_plan();
  bare.controllers.clear();
  EXPECT_EQ(run_gate(workspace.ws, bare, options).checks.back().message,
            "clean; 1 node(s) not active: ['/controller_manager']");
}

}  // namespace
}  // namespace vantorel::ros2::verify
