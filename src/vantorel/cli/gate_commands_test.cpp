#include "vantorel/cli/gate_commands.h"

#include <gtest/gtest.h>

#include "test_support/fake_docker.h"
#include "test_support/python_json.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/ros2/verify/gate_entry.h"
#include "vantorel/ros2/verify/regression.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

using testing_cli::run;

using testing_cli::parsed;
using testing_cli::Ran;

// Spelled out here and compared character by character with the output, so a change of wording in
// the program has to be made here as well.
constexpr const char* kBringupSkipped =
    "skipped: this executor cannot launch a live simulation (no Gazebo/ROS 2 runtime wired up in this environment)";
constexpr const char* kColconSkipped = "skipped: 'colcon' not found on PATH in this environment (no ROS 2 install)";

// A workspace of one package the static stage accepts (a description with
// its robot), its plan, and a bin
// folder that is the whole PATH: with no colcon in it the build is skipped;
// `colcon(rc)` puts a stand-in there that logs its calls and exits `rc`.
class GateCommands : public ::testing::Test {
 protected:
  // The members are built before this runs, so PATH already names the bin folder when it is
  // created here, still empty.
  void SetUp() override {
    tmp.write("ws/src/bot_description/package.xml",
              "<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>bot_description</name>\n</package>");
    tmp.write("ws/src/bot_description/CMakeLists.txt", "project(bot_description)\n");
    tmp.write("ws/src/bot_description/urdf/bot.urdf", "<robot name=\"bot\"><link name=\"base_link\"/></robot>");
    plan = tmp.write("plan.json", R"({"robot_name": "bot"})").string();
    fs::create_directories(tmp.path() / "bin");
  }
  // Writes a shell script that appends its arguments as one line to colcon.log, prints `said` on
  // standard error and exits with `rc`. The text lands between single quotes in the script, so it
  // must hold no single quote itself; printf with '%s' leaves percent signs in it alone. A second
  // call replaces the script but keeps the log.
  void colcon(int rc, const std::string& said = "") {
    const auto script = tmp.write("bin/colcon", "#!/bin/sh\necho \"$*\" >> \"" + (tmp.path() / "colcon.log").string() +
                                                    "\"\nprintf '%s' '" + said + "' >&2\nexit " + std::to_string(rc) +
                                                    "\n");
    // The execute bit is what lets the script be started by name from PATH.
    fs::permissions(script, fs::perms::owner_all);
  }
  int colcon_runs() const {
    if (!fs::exists(tmp.path() / "colcon.log")) return 0;
    const std::string log = util::read_text_file(tmp.path() / "colcon.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  std::string ws() const { return (tmp.path() / "ws").string(); }

  test_support::TempDir tmp;
  // Members are built in the order they are declared, so `tmp` must stay above this one, whose
  // initializer reads tmp.path().
  test_support::ScopedEnv path{"PATH", (tmp.path() / "bin").string()};
  test_support::ScopedEnv key{"ANTHROPIC_API_KEY", std::nullopt};
  std::string plan;
};

TEST_F(GateCommands, RegressSavesThenCatchesTheStageThatStoppedPassing) {
  colcon(0);
  // Neither `new` nor `dir` exists yet, so the save succeeds only if the missing parent folders
  // are made on the way.
  const std::string baseline = (tmp.path() / "new/dir/baseline.json").string();
  const Ran saved = run({"ros2-regress", ws(), "--plan", plan, "--baseline", baseline, "--save"});
  // Saving returns 0 although bringup did not pass: a baseline records what the stages did, good
  // or bad.
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "  [static] passed=True static check passed\n"
                       "  [build] passed=True colcon build clean\n"
                       "  [bringup] passed=False " + std::string(kBringupSkipped) + "\n"
                       "[OK] saved baseline: " + baseline + "\n");
  // The failing bringup is stored along with the two passes, which lets the next run tell a stage
  // that never passed from one that stopped passing.
  EXPECT_EQ(ros2::verify::load_baseline(baseline).stage_results.size(), 3u);

  // The same again: no change, every stage listed.
  const Ran same = run({"ros2-regress", ws(), "--plan", plan, "--baseline", baseline});
  // Bringup failed before and fails now, so it does not count as a regression and the status stays
  // 0.
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "  no change since baseline\n"
                      "    static: was_passing=True now_passing=True\n"
                      "    build: was_passing=True now_passing=True\n"
                      "    bringup: was_passing=False now_passing=False\n");

  // The build breaks: a regression, status 1, and the gate tried no repair
  // that would have edited the workspace into passing.
  colcon(1, "CMake Error: Could not find a package configuration file provided by \"foo_msgs\"");
  const std::string manifest = util::read_text_file(tmp.path() / "ws/src/bot_description/package.xml");
  // The log already holds the builds of the two earlier runs, so the check below works on the
  // difference.
  const int before = colcon_runs();
  const Ran broke = run({"ros2-regress", ws(), "--plan", plan, "--baseline", baseline});
  EXPECT_EQ(broke.status, 1) << broke.err;
  EXPECT_EQ(broke.out.substr(0, broke.out.find('\n')), "  REGRESSED: build");
  // The build now fails ahead of bringup, yet bringup is still listed, with now_passing=False.
  EXPECT_NE(broke.out.find("    bringup: was_passing=False now_passing=False\n"), std::string::npos);
  // Exactly one more build: a repair followed by a retry would have added at least two lines to
  // the log.
  EXPECT_EQ(colcon_runs() - before, 1);
  EXPECT_EQ(util::read_text_file(tmp.path() / "ws/src/bot_description/package.xml"), manifest);
}

// A working colcon stands in bin throughout, so a count of 0 shows that the gate never got to its
// build, not that the build was skipped for want of the tool.
TEST_F(GateCommands, RegressFailsBeforeAnyGateWithoutItsInputs) {
  colcon(0);
  const Ran missing = run({"ros2-regress", ws(), "--plan", plan, "--baseline", (tmp.path() / "none.json").string()});
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(colcon_runs(), 0);
  // `[1]` is valid JSON but an array where the plan is an object, so it is the plan's shape that
  // is refused here, not its syntax.
  const Ran bad_plan = run({"ros2-regress", ws(), "--plan", tmp.write("bad.json", "[1]").string(), "--save"});
  EXPECT_NE(bad_plan.status, 0);
  EXPECT_EQ(colcon_runs(), 0);
  // No --baseline was given, so this looks for a file of that name in the working directory of the
  // test process. One left there by something else would fail the check too.
  EXPECT_FALSE(fs::exists("baseline.json"));
}

TEST_F(GateCommands, LiveNativePrintsThePreflightThenRunsTheGateOnTheLiveExecutor) {
  colcon(0);
  const std::string baseline = (tmp.path() / "live.json").string();
  const Ran live = run({"ros2-regress", ws(), "--plan", plan, "--baseline", baseline, "--save", "--live-native"});
  // The two BLOCKING lines are a report, not a stop: the gate still runs after them and the save
  // ends with status 0.
  EXPECT_EQ(live.status, 0) << live.err;
  // Nothing of ROS 2 or Gazebo on this PATH: both blocking issues print, and
  // the live executor, unable to launch here, ends the gate at the skipped
  // bringup.
  EXPECT_EQ(live.out, "  [preflight/BLOCKING] sim_launchable: Gazebo Sim is not installed in this environment (no "
                      "'gz' -- or, for Gazebo Sim, 'ign' -- on PATH).\n"
                      "  [preflight/BLOCKING] control_plugin: 'ros2' is not on PATH -- cannot verify "
                      "controller-plugin availability.\n"
                      "  [static] passed=True static check passed\n"
                      "  [build] passed=True colcon build clean\n"
                      "  [bringup] passed=False " + std::string(kBringupSkipped) + "\n"
                      "[OK] saved baseline: " + baseline + "\n");
  EXPECT_EQ(colcon_runs(), 1);
}

TEST_F(GateCommands, Sim2RealRefusesAVerdictThatStoppedShortOfTheMission) {
  // This test has put no colcon in bin yet, so the build stage is skipped, and a skipped stage
  // blocks the verdict just as a failed one would. Status 3 marks that refusal.
  const Ran ran = run({"ros2-sim2real", ws(), "--plan", plan});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "error [sim2real_requires_passing_verdict]: sim2real report requires a passing VerdictReport for "
                     "'bot' -- got: blocked at 'build' (unclassified): " + std::string(kColconSkipped) + "\n");
  // The refusal comes before anything is written: neither the report folder nor the driver package
  // may appear in the workspace.
  EXPECT_FALSE(fs::exists(tmp.path() / "ws/verify_artifacts"));
  EXPECT_FALSE(fs::exists(tmp.path() / "ws/src/bot_hardware"));
  // A URDF that does not parse stops it before the gate.
  colcon(0);
  EXPECT_NE(run({"ros2-sim2real", ws(), "--plan", plan, "--urdf", tmp.write("r.urdf", "<robot").string()}).status, 0);
  EXPECT_EQ(colcon_runs(), 0);
}


TEST_F(GateCommands, CiGatePrintsTheContainersVerdict) {
  test_support::write_fake_docker(tmp.path() / "bin");
  test_support::ScopedEnv mode("FAKE_RUN", "verdict");
  struct Case {
    const char* verdict;
    int status;
    std::string out;
  };
  // The cases are a pass (0), a failed build (3) and a verdict without checks, which prints None
  // and counts as not passed (3). A check without a message prints as empty text, which leaves the
  // blank after `passed=True`.
  const Case cases[] = {
      {R"({"robot_name": "bot", "checks": [{"stage": "static", "passed": true, "message": "ok"}]})", 0,
       "  [static] passed=True ok\n[OK] verdict: PASS\n"},
      {R"({"robot_name": "bot", "checks": [{"stage": "static", "passed": true},
          {"stage": "build", "passed": false, "taxonomy_class": "missing dep/plugin", "message": "no foo"}]})",
       3, "  [static] passed=True \n  [build] passed=False no foo\n[DRAFT] verdict: blocked at 'build' (missing dep/plugin): no foo\n"},
      {R"({"robot_name": "bot", "checks": []})", 3, "[DRAFT] verdict: None\n"},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv verdict("FAKE_VERDICT", c.verdict);
    const Ran ran = run({"ros2-ci-gate", ws(), "--plan", plan});
    EXPECT_EQ(ran.status, c.status) << ran.err;
    EXPECT_EQ(ran.out, c.out);
  }
  // Status 2 means the gate could not be run, as against 3 for a verdict that is not a pass. Only
  // the start of the message is compared, since a path follows it.
  const Ran unknown = run({"ros2-ci-gate", ws(), "--plan", plan, "--distro", "x"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err.rfind("error [docker_runner_unavailable]: no Dockerfile for distro='x' at ", 0), 0u) << unknown.err;
  // Stays set until the test ends, so a case that needs a working docker has to come before this
  // line.
  test_support::ScopedEnv down("FAKE_INFO_RC", "1");
  const Ran no_docker = run({"ros2-ci-gate", ws(), "--plan", plan});
  EXPECT_EQ(no_docker.status, 2);
  EXPECT_EQ(no_docker.err, "error: docker is not available (not installed, or the daemon is unreachable)\n");
}

// A verdict that went the whole way (the live stages are not in this build,
// so the gate is handed in): the report, the driver for the URDF's movable
// joints, its marker note, the items.
TEST_F(GateCommands, Sim2RealWritesTheReportAndTheDriverOfAPassingMission) {
  // One revolute and one fixed joint: the driver header checked below must list the movable one
  // alone, and it does so as `j_arm`, not by its URDF name `a`.
  const std::string urdf = tmp.write("bot.urdf", R"(<robot name="bot">
  <link name="base_link"/><link name="arm"/><link name="cam"/>
  <joint name="a" type="revolute"><parent link="base_link"/><child link="arm"/><axis xyz="0 0 1"/>
    <limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
  <joint name="c" type="fixed"><parent link="arm"/><child link="cam"/></joint>
</robot>)").string();
  // Builds a gate that ignores the workspace and returns six checks: five passes and a mission
  // check as given. The inner lambda captures by copy because it outlives the call whose
  // parameters it uses.
  auto gate_with = [](std::string last_message, bool last_passed) {
    return [=](const fs::path&, const ros2::schema::StackPlan& p) {
      ros2::schema::VerdictReport v{.robot_name = p.robot_name};
      for (const char* stage : {"static", "build", "bringup", "physical", "control"}) {
        v.checks.push_back({.stage = stage, .passed = true});
      }
      v.checks.push_back({.stage = "mission", .passed = last_passed, .message = last_message});
      return v;
    };
  };
  std::ostringstream out, err;
  Args with_urdf = parsed({"ros2-sim2real", ws(), "--plan", plan, "--urdf", urdf});
  EXPECT_EQ(run_ros2_sim2real(with_urdf, out, err, gate_with("", true)), 0) << err.str();
  const fs::path stub = tmp.path() / "ws/src/bot_hardware";
  EXPECT_EQ(out.str(), "[OK] sim2real report: " + (tmp.path() / "ws/verify_artifacts/sim2real_report.md").string() +
                           "\n  hardware driver stub: " + stub.string() +
                           "\n  note: bot_hardware has COLCON_IGNORE (no ROS 2 headers on this host)"
                           "\n  [calibration] sensor mounting\n");
  EXPECT_NE(util::read_text_file(stub / "include/bot_hardware/bot_hardware.hpp").find("// movable joint(s): j_arm."),
            std::string::npos);

  // No URDF: the report alone; a mission skipped for want of a task hands
  // off and the report says so.
  std::ostringstream out2, err2;
  Args bare = parsed({"ros2-sim2real", ws(), "--plan", plan});
  // The mission check is not passed here either, but its message says it was skipped for lack of a
  // task, and the handler accepts that with status 0.
  EXPECT_EQ(run_ros2_sim2real(bare, out2, err2,
                              gate_with("skipped: no mission checks defined for a bare StackPlan (needs a TaskSpec "
                                        "from a MissionSpec)",
                                        false)),
            0)
      << err2.str();
  // The driver folder of the first run is still on disk, so the test looks at the printed text
  // rather than at the folder.
  EXPECT_EQ(out2.str().find("hardware driver stub"), std::string::npos);
  // The first run wrote this same path with a passed mission, so finding the note shows that the
  // report was written anew.
  EXPECT_NE(util::read_text_file(tmp.path() / "ws/verify_artifacts/sim2real_report.md")
                .find("(MISSION NOT CHECKED: the gate's mission stage was skipped, no task given)\n"),
            std::string::npos);
}

// What the container runs: the gate, its verdict written where the runner
// reads it back.
TEST_F(GateCommands, TheGateEntryWritesTheVerdictTheRunnerReads) {
  colcon(0);
  std::ostringstream out, err;
  const auto verdict_path = tmp.path() / "out/verdict.json";
  fs::create_directories(verdict_path.parent_path());
  // The arguments are the workspace, the plan and the verdict path. Status 0 goes with a verdict
  // that ends three stages in, short of the mission: how the gate went is to be read from the
  // file, not from the status.
  EXPECT_EQ(ros2::verify::gate_entry_main({ws(), plan, verdict_path.string()}, out, err), 0) << err.str();
  ros2::schema::VerdictReport verdict;
  from_json(util::json_loads(util::read_text_file(verdict_path)), verdict);
  EXPECT_EQ(verdict.robot_name, "bot");
  // ASSERT rather than EXPECT, because the next check indexes into the list.
  ASSERT_EQ(verdict.checks.size(), 3u);
  EXPECT_EQ(verdict.checks[1].message, "colcon build clean");
  if (test_support::python3_available()) {
    EXPECT_EQ(test_support::python_json_problem(verdict_path), "");
  }
  // One argument in place of three is a usage error, status 2.
  EXPECT_EQ(ros2::verify::gate_entry_main({ws()}, out, err), 2);
}

}  // namespace
}  // namespace vantorel::cli
