// The release gate's live stages end to end on real robot descriptions of
// the shared data: the generator's workspaces of a small rover, a skid-steer
// rover and an arm, built by colcon over the fake ROS 2 graph's underlay,
// then run_gate with the live executor: the preflight on the graph's PATH,
// the launch through the workspace's own setup, the listings, the bag, the
// observer program, each with and without the mission's task (the
// skid-steer rover, whose planned localisation nothing runs, stopped at the
// bring-up by its Nav2 map frame), and every fault knob of the graph ending
// the gate at its own stage.
// VANTOREL_SHOW_LIVE=1 prints each verdict.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "test_support/fake_ros2/fake_ros2.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/ros2/real_robots_test.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/ros2/verify/live_executor.h"
#include "vantorel/util/env.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
namespace verify = ros2::verify;

struct GateRun {
  ros2::schema::VerdictReport verdict;
  double seconds = 0.0;
};

GateRun live_gate(const fs::path& ws, const ros2::schema::StackPlan& plan,
                  const std::optional<ros2::schema::TaskSpec>& task) {
  verify::LiveSubprocessExecutor executor;
  executor.timings.settle_poll_s = 0.2;
  verify::GateOptions options;
  options.executor = &executor;
  options.repair_budget = 0;
  options.use_llm_fallback = false;
  options.task = task;
  options.settle_time = 4.0;
  options.observe_time = 2.0;
  const auto started = std::chrono::steady_clock::now();
  GateRun run{verify::run_gate(ws, plan, options)};
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

void show(const std::string& what, const GateRun& run) {
  if (util::get_env("VANTOREL_SHOW_LIVE").value_or("") != "1") return;
  const auto& last = run.verdict.checks.back();
  std::cout << what << ": " << (run.verdict.passed() ? "PASS" : "blocked at '" + last.stage + "'") << " ("
            << last.taxonomy_class.value_or("None") << ") " << last.message << " [" << run.seconds << " s, bag "
            << (run.verdict.recording_paths.empty() ? "none" : "kept") << "]\n";
}

TEST(LiveGateRealInput, RealWorkspacesOnTheFakeGraphEndAtTheirStages) {
  VANTOREL_REQUIRE_SHARED_DATA(data);
  test_support::FakeRos2Graph graph;
  if (!graph.skipped().empty()) GTEST_SKIP() << graph.skipped();
  graph.apply_env();
  for (const char* name : {"turtlebot3_burger", "jackal", "panda"}) {
    SCOPED_TRACE(name);
    test_support::TempDir tmp;
    const auto generated = ros2::real_input::generated_workspace(name, data, tmp.path());
    ASSERT_TRUE(generated);
    const ros2::schema::StackPlan& plan = generated->plan;
    const test_support::ColconBuild built = graph.build_workspace(generated->root);
    ASSERT_TRUE(built.ok) << built.output;
    // The fake graph's simulators are Gazebo Sim's; a classic plan's
    // preflight asks for `gazebo` and its version.
    std::optional<test_support::ScopedEnv> classic_path;
    if (plan.sim == "classic") {
      const fs::path gazebo = tmp.write("bin/gazebo", "#!/bin/sh\necho 'Gazebo multi-robot simulator, version 11.10.2'\n");
      fs::permissions(gazebo, fs::perms::owner_all);
      classic_path.emplace("PATH", (tmp.path() / "bin").string() + ":" + util::get_env("PATH").value_or(""));
    }
    ros2::schema::TaskSpec task;
    for (const auto& robot : ros2::real_input::real_robots()) {
      if (robot.name != name) continue;
      task = ros2::schema::validate_mission_spec(Json::parse(robot.mission)).task;
      break;  // the robot the workspace was generated for
    }

    graph.set_knobs({});
    const GateRun bare = live_gate(generated->root, plan, std::nullopt);
    show(std::string(name) + ", no task", bare);
    const GateRun tasked = live_gate(generated->root, plan, task);
    show(std::string(name) + ", task " + task.kind.value_or(""), tasked);
    if (std::string(name) == "jackal") {
      // Jackal's plan localises with rtabmap, which no package of the
      // workspace runs: nothing publishes "map", so Nav2's global costmap
      // never gets its frame and the navigation bring-up fails, as on ROS 2.
      for (const GateRun* run : {&bare, &tasked}) {
        ASSERT_EQ(run->verdict.checks.size(), 3u) << run->verdict.checks.back().message;
        const auto& bringup = run->verdict.checks.back();
        EXPECT_EQ(bringup.stage, "bringup");
        EXPECT_FALSE(bringup.passed);
        EXPECT_NE(util::json_dumps(bringup.evidence["rosout"]).find("Invalid frame ID \\\"map\\\""), std::string::npos)
            << util::json_dumps(bringup.evidence);
      }
      continue;
    }
    // Every stage before the mission held; the bare plan is blocked there
    // for want of a task, the task by its own predicate.
    ASSERT_EQ(bare.verdict.checks.size(), 6u) << bare.verdict.checks.back().message;
    EXPECT_EQ(bare.verdict.checks.back().message, verify::kMissionSkippedMessage);
    EXPECT_FALSE(bare.verdict.passed());
    // The first run keeps its bag; a later one finds it there and records none.
    EXPECT_EQ(bare.verdict.recording_paths.count("bag"), 1u);
    EXPECT_TRUE(tasked.verdict.recording_paths.empty());
    ASSERT_EQ(tasked.verdict.checks.size(), 6u);
    EXPECT_EQ(tasked.verdict.checks.back().stage, "mission");
    EXPECT_NE(tasked.verdict.checks[2].evidence["discovered_nodes"].size(), 0u);

    if (std::string(name) != "turtlebot3_burger") continue;
    // A goal the rover's odometry reports reaching passes the whole gate;
    // one it stays away from is unreached.
    ros2::schema::TaskSpec go;
    go.kind = "goto";
    go.waypoints = {Json{{"x", 1.5}, {"y", -0.5}}};
    graph.set_knobs({.odom_pose = std::make_pair(1.5, -0.4)});
    const GateRun reached = live_gate(generated->root, plan, go);
    show(std::string(name) + ", goto reached", reached);
    EXPECT_TRUE(reached.verdict.passed()) << reached.verdict.checks.back().message;
    graph.set_knobs({});
    const GateRun away = live_gate(generated->root, plan, go);
    show(std::string(name) + ", goto unreached", away);
    EXPECT_EQ(away.verdict.checks.back().taxonomy_class, "goal unreached");
    EXPECT_TRUE(away.verdict.checks.back().message.starts_with("final pose 1.58m from goal"))
        << away.verdict.checks.back().message;

    struct Fault {
      const char* name;
      test_support::FakeRos2Knobs knobs;
      const char* stage;
      const char* message_start;
    };
    const Fault faults[] = {
        {"death while settling", {.die_after_s = 1.0}, "bringup", "bringup.launch.py died during startup ("},
        {"error line", {.error_line = "wheel driver lost"}, "bringup", "1 error/fatal line(s); "},
        {"missing frame", {.missing_frame = "base_link"}, "physical", "disconnected TF tree: "},
        {"inactive controller", {.inactive_controller = "*"}, "control", ""},
        {"NaN joint", {.nan_joint = "*"}, "control", "non-finite value(s): "},
        {"planned controller never listed", {.unlisted_controller = "diff_drive_controller"}, "control",
         "all finite; planned controllers never observed: ['diff_drive_controller']"},
        {"controller manager missing", {.missing_node = "/controller_manager"}, "bringup",
         "clean; 1 node(s) not active: ['/controller_manager']"},
    };
    for (const Fault& fault : faults) {
      graph.set_knobs(fault.knobs);
      const GateRun run = live_gate(generated->root, plan, task);
      show(std::string(name) + ", " + fault.name, run);
      const auto& last = run.verdict.checks.back();
      EXPECT_EQ(last.stage, fault.stage) << fault.name << ": " << last.message;
      EXPECT_FALSE(last.passed) << fault.name;
      EXPECT_TRUE(last.message.starts_with(fault.message_start)) << fault.name << ": " << last.message;
    }
    graph.set_knobs({});

    // The command line's --live-native: the preflight printed, then the
    // hand-off of a bare plan whose only gap is the mission it was not given.
    Json document;
    to_json(document, plan);
    const fs::path plan_file = tmp.write("plan.json", document.dump());
    const testing_cli::Ran handed =
        testing_cli::run({"ros2-sim2real", generated->root.string(), "--plan", plan_file.string(), "--live-native"});
    if (util::get_env("VANTOREL_SHOW_LIVE").value_or("") == "1") std::cout << handed.out << handed.err;
    EXPECT_EQ(handed.status, 0) << handed.err;
    EXPECT_TRUE(handed.out.starts_with("  [preflight")) << handed.out;
    EXPECT_NE(handed.out.find("[OK] sim2real report: "), std::string::npos) << handed.out;
  }
}

}  // namespace
}  // namespace vantorel::cli
