/*
 * Drives run_gate and its repair step over small workspaces on disk, with ScriptedExecutor
 * standing in for the build tool so that no real build runs. The usual path is good_workspace for
 * the files, a queue of build results for the executor, scripted for the options, then checks on
 * the verdict, the recorded calls and the files left behind. The stages run in the order static,
 * build, bringup, and a stage that does not pass is the last one in the verdict. The
 * BuildRepairAttempt tests call attempt_build_repair directly to reach its fallback rules without
 * a gate around it. Executors, temporary folders and option callbacks live in the test body,
 * because the options point at them.
 */
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/ros2/verify/workspace_snapshot.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// Answers builds from a script, the last answer repeating; records every call.
class ScriptedExecutor : public Executor {
 public:
  // The queue needs at least one answer, since run reads its front without a check. The two flags
  // set what the gate is told about the environment: by default colcon is present and no
  // simulation can be launched.
  explicit ScriptedExecutor(std::deque<ExecResult> answers, bool colcon = true, bool launch = false)
      : answers_(std::move(answers)), colcon_(colcon), launch_(launch) {}
  // Recording the question lets a test prove that the gate stopped before it even looked for a
  // tool. Any tool other than colcon is reported as absent.
  bool available(const std::string& tool) override {
    asked.push_back(tool);
    return tool == "colcon" && colcon_;
  }
  bool can_launch() override { return launch_; }
  ExecResult run(const std::vector<std::string>& cmd, const fs::path& cwd, double timeout_s,
                 const std::optional<EnvOverlay>& env) override {
    // Only whether an environment overlay was given is kept, not its contents.
    calls.push_back({cmd, cwd, timeout_s, env.has_value()});
    // Copied before the pop, since a reference to the front would dangle after it. The last answer
    // is never popped, so {fail, ok} gives fail, ok, ok and so on, and a single answer serves any
    // number of builds.
    const ExecResult answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }
  struct Call {
    std::vector<std::string> cmd;
    fs::path cwd;
    double timeout_s;
    bool env;
  };
  std::vector<Call> calls;
  std::vector<std::string> asked;

 private:
  std::deque<ExecResult> answers_;
  bool colcon_, launch_;
};

// A build log that leads the gate to the missing-dependency repair with foo_msgs as its target.
constexpr const char* kMissing = "CMake Error: Could not find a package configuration file provided by \"foo_msgs\"";

// The name must be a plain folder name: the repair folder looked for below,
// bot_gate_doctor_repair, is built from it.
schema::StackPlan plan_for(const std::string& name) {
  schema::StackPlan plan;
  plan.robot_name = name;
  return plan;
}

// A workspace of one package the static stage accepts: a description
// package with its robot.
fs::path good_workspace(const test_support::TempDir& tmp) {
  // The returned path lies inside the caller's TempDir, so that object must outlive every use of
  // the workspace.
  tmp.write("ws/src/bot_description/package.xml",
            "<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>bot_description</name>\n</package>");
  tmp.write("ws/src/bot_description/CMakeLists.txt", "project(bot_description)\n");
  tmp.write("ws/src/bot_description/urdf/bot.urdf", "<robot name=\"bot\"><link name=\"base_link\"/></robot>");
  return tmp.path() / "ws";
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> files_of(const fs::path& root) {
  // Keyed by path relative to the root, so two snapshots of one tree compare directly. Folders
  // themselves are not recorded: a leftover empty one would go unnoticed here and needs its own
  // existence check.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out[entry.path().lexically_relative(root).string()] = util::read_text_file(entry.path());
  }
  return out;
}

GateOptions scripted(Executor& executor, int budget = 2) {
  GateOptions options;
  // Held as a plain pointer, so the executor must live until run_gate returns.
  options.executor = &executor;
  options.repair_budget = budget;
  // The default proposal is empty, which keeps a test from depending on a model: a failure that no
  // handler repairs then ends with "no automated repair applied".
  options.propose_fix = [](const std::string&) { return std::optional<Json>{}; };
  return options;
}

std::vector<std::string> stages(const schema::VerdictReport& verdict) {
  std::vector<std::string> out;
  for (const auto& check : verdict.checks) out.push_back(check.stage);
  return out;
}

TEST(ReleaseGate, AFailedStaticStageEndsTheRunBeforeAnythingIsAsked) {
  test_support::TempDir tmp;
  ScriptedExecutor executor(std::deque<ExecResult>{{0}});
  // The temporary folder holds no package, so the static stage fails. The one scripted answer, a
  // success, must stay unused.
  const schema::VerdictReport verdict = run_gate(tmp.path(), plan_for("bot"), scripted(executor));
  EXPECT_EQ(stages(verdict), std::vector<std::string>{"static"});
  EXPECT_FALSE(verdict.passed());
  EXPECT_TRUE(executor.asked.empty());
  EXPECT_TRUE(executor.calls.empty());
}

TEST(ReleaseGate, WithoutColconTheBuildIsSkipped) {
  test_support::TempDir tmp;
  ScriptedExecutor executor(std::deque<ExecResult>{{0}}, false);
  const schema::VerdictReport verdict = run_gate(good_workspace(tmp).string(), plan_for("bot"), scripted(executor));
  ASSERT_EQ(stages(verdict), (std::vector<std::string>{"static", "build"}));
  EXPECT_EQ(verdict.checks[1].message, "skipped: 'colcon' not found on PATH in this environment (no ROS 2 install)");
  EXPECT_EQ(verdict.checks[1].taxonomy_class, std::nullopt);
  EXPECT_EQ(verdict.checks[1].evidence, Json::object());
  // A skipped stage counts as not passed, so an environment without the tool can never yield a
  // passing verdict, even though the check carries no failure class.
  EXPECT_FALSE(verdict.passed());
  EXPECT_TRUE(executor.calls.empty());
}

TEST(ReleaseGate, ACleanBuildRunsColconOnceAndStopsAtTheSkippedBringup) {
  test_support::TempDir tmp;
  const fs::path ws = good_workspace(tmp);
  // Both answers of can_launch must lead to the same skipped bringup and the same failing verdict.
  // The rounds can share one workspace because a clean build triggers no repair.
  for (bool launch : {false, true}) {
    ScriptedExecutor executor(std::deque<ExecResult>{{0, "Summary: 1 package finished"}}, true, launch);
    const schema::VerdictReport verdict = run_gate(ws, plan_for("bot"), scripted(executor));
    ASSERT_EQ(stages(verdict), (std::vector<std::string>{"static", "build", "bringup"}));
    EXPECT_EQ(verdict.checks[1].message, "colcon build clean");
    EXPECT_TRUE(verdict.checks[1].passed);
    EXPECT_EQ(verdict.checks[1].evidence, Json::object());
    EXPECT_EQ(verdict.checks[1].repair_applied, std::nullopt);
    EXPECT_EQ(verdict.checks[2].message,
              "skipped: this executor cannot launch a live simulation (no Gazebo/ROS 2 runtime wired up in this "
              "environment)");
    EXPECT_FALSE(verdict.passed());
    EXPECT_EQ(verdict.recording_paths, Json::object());
    ASSERT_EQ(executor.calls.size(), 1u);
    EXPECT_EQ(executor.calls[0].cmd, (std::vector<std::string>{"colcon", "build", "--symlink-install"}));
    EXPECT_EQ(executor.calls[0].cwd, ws);
    EXPECT_EQ(executor.calls[0].timeout_s, 300.0);
    EXPECT_FALSE(executor.calls[0].env);
  }
}

// colcon passes over a package marked COLCON_IGNORE: the clean build says
// which it did not build.
TEST(ReleaseGate, ACleanBuildNamesThePackagesColconPassedOver) {
  test_support::TempDir tmp;
  const fs::path ws = good_workspace(tmp);
  // Created in the order zed, bot, while the message lists bot first: the names are expected in
  // sorted order, not in the order of creation.
  for (const char* name : {"zed_hardware", "bot_hardware"}) {
    tmp.write(std::string("ws/src/") + name + "/package.xml",
              std::string("<?xml version=\"1.0\"?>\n<package format=\"3\">\n  <name>") + name + "</name>\n</package>");
    tmp.write(std::string("ws/src/") + name + "/CMakeLists.txt", std::string("project(") + name + ")\n");
    tmp.write(std::string("ws/src/") + name + "/COLCON_IGNORE", "no ROS 2 headers\n");
  }
  ScriptedExecutor executor(std::deque<ExecResult>{{0}});
  const schema::VerdictReport verdict = run_gate(ws, plan_for("bot"), scripted(executor));
  ASSERT_GE(verdict.checks.size(), 2u) << verdict.checks[0].message;
  EXPECT_EQ(verdict.checks[1].message,
            "colcon build clean; not built: bot_hardware (COLCON_IGNORE), zed_hardware (COLCON_IGNORE)");
}

TEST(ReleaseGate, TheBudgetBoundsBuildsAndRepairAttempts) {
  struct Case {
    int budget;
    std::size_t builds;
  };
  // A budget of n allows n repairs and n + 1 builds. With 2, builds fail on dep_0 and dep_1, each
  // followed by a repair, and the third failure on dep_2 finds the budget used up. A negative
  // budget acts like 0: one build, no repair.
  for (const Case c : {Case{2, 3}, Case{0, 1}, Case{-1, 1}}) {
    SCOPED_TRACE(c.budget);
    test_support::TempDir tmp;
    const fs::path ws = good_workspace(tmp);
    // Every build misses a package the repair then declares under a new name.
    std::deque<ExecResult> answers;
    // A new name each round gives every repair something to add to the manifest. Repeating one
    // name could end in a repair that changes nothing, and the run would stop for that reason
    // instead of the budget.
    for (int i = 0; i < 3; ++i) answers.push_back({1, "", "Package 'dep_" + std::to_string(i) + "' not found"});
    // Must never be reached: a fourth build would get this timeout, whose class is "unclassified",
    // and the expected message head would no longer match.
    answers.push_back({124, "", "timed out after 300.0s"});
    ScriptedExecutor executor(answers);
    const schema::VerdictReport verdict = run_gate(ws, plan_for("bot"), scripted(executor, c.budget));
    EXPECT_EQ(executor.calls.size(), c.builds);
    const schema::GateCheck& last = verdict.checks.back();
    const std::string head = "build failed (missing dep/plugin); repair budget exhausted";
    EXPECT_EQ(last.message.substr(0, head.size()), head);
    EXPECT_EQ(last.evidence["repairs_attempted"].size(), c.builds - 1);
    if (c.builds > 1) {
      EXPECT_EQ(last.message.substr(head.size()), "; tried and undone, the build still failed after it: "
                                                  "repair_missing_dependency (dep_0), repair_missing_dependency (dep_1)");
    }
    // Attempts are listed in the evidence, but this field stays empty on a failing build; it is
    // filled when a repair led to a pass.
    EXPECT_EQ(last.repair_applied, std::nullopt);
    if (c.budget == 2) {
      EXPECT_EQ(last.evidence["repairs_attempted"][1]["target"], "dep_1");
      // The log is the standard output, a newline, then the error output. With no standard output
      // the text starts with the bare newline.
      EXPECT_EQ(last.evidence["build_log_tail"], "\nPackage 'dep_2' not found");
    }
  }
}

TEST(ReleaseGate, ATimedOutBuildIsAFailureLikeAnyOther) {
  test_support::TempDir tmp;
  ScriptedExecutor executor(std::deque<ExecResult>{{124, "partial", "timed out after 300.0s"}});
  // A budget of 0 leaves just the one build, so the check shows how exit code 124 itself is
  // treated: no class of its own, and the partial output is kept ahead of the timeout text.
  const schema::VerdictReport verdict = run_gate(good_workspace(tmp), plan_for("bot"), scripted(executor, 0));
  EXPECT_EQ(verdict.checks.back().message, "build failed (unclassified); repair budget exhausted");
  EXPECT_EQ(verdict.checks.back().evidence["build_log_tail"], "partial\ntimed out after 300.0s");
}

TEST(ReleaseGate, ABuildPassingAfterARepairRecordsIt) {
  test_support::TempDir tmp;
  const fs::path ws = good_workspace(tmp);
  // The first build fails on foo_msgs, the repair declares it, and the second build passes. Unlike
  // a repair that does not help, this one stays in the workspace, so the manifest on disk must
  // contain the new line afterwards.
  ScriptedExecutor executor(std::deque<ExecResult>{{1, "", kMissing}, {0}});
  const schema::VerdictReport verdict = run_gate(ws, plan_for("bot"), scripted(executor));
  ASSERT_EQ(stages(verdict), (std::vector<std::string>{"static", "build", "bringup"}));
  const schema::GateCheck& build = verdict.checks[1];
  EXPECT_TRUE(build.passed);
  EXPECT_EQ(build.message, "colcon build clean");
  EXPECT_EQ(build.repair_applied,
            "repair_missing_dependency: added <exec_depend>foo_msgs</exec_depend> to: bot_description");
  ASSERT_EQ(build.evidence["repairs_attempted"].size(), 1u);
  EXPECT_EQ(build.evidence["repairs_attempted"][0]["applied"], true);
  EXPECT_NE(util::read_text_file(ws / "src/bot_description/package.xml").find("<exec_depend>foo_msgs</exec_depend>"),
            std::string::npos);
}

TEST(ReleaseGate, AnAttemptThatGivesUpEndsTheGateAfterOneBuild) {
  test_support::TempDir tmp;
  ScriptedExecutor executor(std::deque<ExecResult>{{2, "", "some unknown failure"}});
  // The budget of 5 would allow six builds. One is enough here, because without a change to the
  // workspace another build has nothing new to try.
  const schema::VerdictReport verdict = run_gate(good_workspace(tmp), plan_for("bot"), scripted(executor, 5));
  EXPECT_EQ(executor.calls.size(), 1u);
  EXPECT_EQ(verdict.checks.back().message, "build failed (unclassified); no automated repair applied");
  EXPECT_EQ(verdict.checks.back().taxonomy_class, "unclassified");
}

}  // namespace
}  // namespace vantorel::ros2::verify

namespace vantorel::ros2::verify {
namespace {

// Characters, not bytes: "ä" takes two bytes in UTF-8, so chars(3) is "bäb" in 4 bytes. A cut that
// counted bytes would keep too little text and could split a letter.
std::string chars(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i % 2 ? "ä" : "b");
  return out;
}

TEST(BuildRepairAttempt, WithoutARepairTheCheckSaysSoAndKeepsTheTail) {
  test_support::TempDir ws;
  std::vector<RepairAction> log;
  int asked = 0;
  const ProposeFix never = [&](const std::string&) {
    ++asked;
    return std::optional<Json>{};
  };
  // A missing class and an empty one are treated alike: both are reported as "unclassified".
  for (const std::optional<std::string>& cls : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const auto check = attempt_build_repair(ws.path(), plan_for("bot"), cls, "log", log, false, never);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->message, "build failed (unclassified); no automated repair applied");
    EXPECT_EQ(check->taxonomy_class, "unclassified");
    EXPECT_EQ(check->evidence, Json({{"repairs_attempted", Json::array()}, {"build_log_tail", "log"}}));
    EXPECT_EQ(check->repair_applied, std::nullopt);
  }
  // The flag passed as false switches the fallback off, so the callback is not even called in
  // either round.
  EXPECT_EQ(asked, 0);
  // A class without a handler goes straight to the fallback, leaving the log alone.
  const auto xacro = attempt_build_repair(ws.path(), plan_for("bot"), "xacro/parse", "log", log, true, never);
  EXPECT_EQ(xacro->message, "build failed (xacro/parse); no automated repair applied");
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(log.empty());

  // One below, at and one above the limit of 4000 characters. Only 4001 loses anything, its first
  // character, which is the one-byte "b"; that is why dropping one byte with substr(1) gives the
  // expected tail.
  for (const std::size_t n : {3999u, 4000u, 4001u}) {
    const std::string text = chars(n);
    const schema::GateCheck check = build_failure_check(std::nullopt, "m", {}, text);
    const std::string tail = check.evidence["build_log_tail"];
    EXPECT_EQ(tail, n > 4000 ? text.substr(1) : text) << n;
  }
}

TEST(BuildRepairAttempt, AHandlerThatChangedNothingFallsThroughToTheProposal) {
  test_support::TempDir ws;
  std::vector<RepairAction> log;
  std::string shown;
  const ProposeFix model = [&](const std::string& evidence) {
    shown = evidence;
    return std::optional<Json>(Json{{"diagnosis", "the dependency is absent"}, {"confidence", 0.4}});
  };
  // With the newline and the 23 characters of the last line this is 4025 characters, so the tail
  // drops the first 25 and still holds the line that names the dependency.
  const std::string evidence = chars(4001) + "\nPackage 'foo' not found";
  // The workspace has no package to edit, so the handler logs an action with applied false. That
  // does not count as a repair, and control goes on to the proposal, whose absent patch
  // description is printed as "None".
  const auto check = attempt_build_repair(ws.path(), plan_for("bot"), "missing dep/plugin", evidence, log, true, model);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->message,
            "build failed; LLM fallback diagnosis (confidence=0.4): the dependency is absent -- proposed fix (not "
            "auto-applied): None");
  EXPECT_EQ(check->taxonomy_class, "missing dep/plugin");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].applied);
  EXPECT_EQ(check->evidence["repairs_attempted"][0], log[0].to_dict());
  // The model is shown the tail the check keeps, not the whole log.
  EXPECT_EQ(shown, last_chars(evidence, kLogEvidenceTailChars));
  EXPECT_EQ(check->evidence["build_log_tail"], shown);

  // The flag turns off only the proposal. The handler still runs and appends to the same log, so
  // the evidence now lists two attempts.
  const auto off = attempt_build_repair(ws.path(), plan_for("bot"), "missing dep/plugin", evidence, log, false, model);
  EXPECT_EQ(off->message, "build failed (missing dep/plugin); no automated repair applied");
  EXPECT_EQ(off->evidence["repairs_attempted"].size(), 2u);
}

TEST(ReleaseGate, AnAppliedRepairThenAFailureOfAnotherClassListsTheRepair) {
  test_support::TempDir tmp;
  // The first failure has a handler and is repaired. The second is of class xacro/parse, which has
  // none, so the proposal ends the run with budget left, and the message must still name the
  // earlier repair.
  ScriptedExecutor executor(std::deque<ExecResult>{{1, "", kMissing}, {1, "", "URDF syntax error"}});
  GateOptions options = scripted(executor);
  options.propose_fix = [](const std::string&) {
    return std::optional<Json>(Json{{"diagnosis", "d"}, {"patch_description", "p"}, {"confidence", 1}});
  };
  const schema::VerdictReport verdict = run_gate(good_workspace(tmp), plan_for("bot"), options);
  ASSERT_EQ(executor.calls.size(), 2u);
  const schema::GateCheck& last = verdict.checks.back();
  EXPECT_EQ(last.message,
            "build failed; LLM fallback diagnosis (confidence=1): d -- proposed fix (not auto-applied): p; tried and "
            "undone, the build still failed after it: repair_missing_dependency (foo_msgs)");
  EXPECT_EQ(last.taxonomy_class, "xacro/parse");
  ASSERT_EQ(last.evidence["repairs_attempted"].size(), 1u);
  // The record keeps applied as true although the repair was undone: it states that the repair was
  // made, not that it lasted.
  EXPECT_EQ(last.evidence["repairs_attempted"][0]["applied"], true);
}

// A repair the build still fails after is undone: the workspace is byte for
// byte what it was (the manifests it edited, the doctor folder it made),
// and the failing check says the repair was tried and undone.
TEST(ReleaseGate, ARepairThatDoesNotMakeTheBuildPassIsUndone) {
  struct Case {
    std::string name;
    std::string log;
    std::string undone;
  };
  const std::vector<Case> cases = {
      {"a declared dependency", "Package 'foo_msgs' not found", "repair_missing_dependency (foo_msgs)"},
      {"a doctored description", "inertia tensor is not positive definite", "repair_bad_inertia (bot.urdf)"},
  };
  // The two cases change the workspace in different ways, one by editing manifests and one by
  // adding a folder, and undoing has to cover both.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp;
    const fs::path ws = good_workspace(tmp);
    // A comment, a package element on one line and no final newline: details that parsing and
    // writing the XML again could change, so the edit must be undone by putting back the old
    // bytes.
    tmp.write("ws/src/bot_control/package.xml",
              "<?xml version=\"1.0\"?>\n<!-- kept -->\n<package format=\"3\"><name>bot_control</name></package>");
    tmp.write("ws/src/bot_control/CMakeLists.txt", "project(bot_control)\n");
    // Has to be taken before the gate runs, as the repair edits these files in place.
    const std::map<std::string, std::string> before = files_of(ws);
    // The single answer repeats, so the build after the repair fails with the same log. A budget
    // of 1 then ends the run after two builds.
    ScriptedExecutor executor(std::deque<ExecResult>{{1, "", c.log}});
    const schema::VerdictReport verdict = run_gate(ws, plan_for("bot"), scripted(executor, 1));
    EXPECT_EQ(executor.calls.size(), 2u);
    const schema::GateCheck& last = verdict.checks.back();
    EXPECT_FALSE(last.passed);
    EXPECT_NE(last.message.find("; tried and undone, the build still failed after it: " + c.undone), std::string::npos)
        << last.message;
    ASSERT_EQ(last.evidence["repairs_attempted"].size(), 1u);
    EXPECT_EQ(last.evidence["repairs_attempted"][0]["applied"], true);
    EXPECT_NE(last.evidence["repairs_attempted"][0]["detail"].get<std::string>().find(" -- undone: "), std::string::npos);
    EXPECT_EQ(files_of(ws), before);
    EXPECT_FALSE(fs::exists(ws / "bot_gate_doctor_repair"));
  }
}

// The folder a restore removes is the workspace's own, whatever the name.
TEST(WorkspaceSnapshotTest, ANameLeavingTheWorkspaceIsRefused) {
  test_support::TempDir tmp;
  const fs::path ws = good_workspace(tmp);
  // The folder the refused name points at exists, so a refusal that came
  // after touching it would show.
  tmp.write("outside_gate_doctor_repair/keep.txt", "x");
  // Joined to the workspace with the repair suffix, this name leads to
  // ws/../outside_gate_doctor_repair, the folder created above. The constructor itself throws, so
  // no snapshot exists whose restore could remove that folder.
  EXPECT_THROW(WorkspaceSnapshot(ws, "../outside"), std::invalid_argument);
  EXPECT_TRUE(fs::exists(tmp.path() / "outside_gate_doctor_repair/keep.txt"));
  // A valid name on the same workspace: its restore must leave the neighbouring folder alone too.
  const WorkspaceSnapshot snapshot(ws, "bot");
  snapshot.restore();
  EXPECT_TRUE(fs::exists(tmp.path() / "outside_gate_doctor_repair/keep.txt"));
}

// CMake's python3 without ament_package is named as the cause with its fix,
// and no manifest is edited for it.
TEST(ReleaseGate, AnInterpreterWithoutAmentPackageIsNamedWithItsFix) {
  test_support::TempDir tmp;
  const fs::path ws = good_workspace(tmp);
  const std::map<std::string, std::string> before = files_of(ws);
  ScriptedExecutor executor(std::deque<ExecResult>{
      {1, "", "ModuleNotFoundError: No module named 'ament_package'\nCMake Error: execute_process returned error code 1"}});
  const schema::VerdictReport verdict = run_gate(ws, plan_for("bot"), scripted(executor));
  // A budget of 2 is available, yet one build is expected: the cause lies in the environment, and
  // no edit to the workspace could change the next result.
  EXPECT_EQ(executor.calls.size(), 1u);
  EXPECT_EQ(verdict.checks.back().message,
            "build failed (python without ament_package); no automated repair applied; fix: put the python3 that has "
            "ament_package first on PATH");
  EXPECT_EQ(verdict.checks.back().taxonomy_class, "python without ament_package");
  // No attempt is logged at all, in contrast to a handler that ran and changed nothing, which
  // leaves an entry with applied false.
  EXPECT_EQ(verdict.checks.back().evidence["repairs_attempted"], Json::array());
  EXPECT_EQ(files_of(ws), before);
}

}  // namespace
}  // namespace vantorel::ros2::verify
