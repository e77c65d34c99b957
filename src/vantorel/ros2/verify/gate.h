#pragma once
// The release gate: one generated colcon workspace judged against the stack
// plan it came from, stage by stage (static, build, bringup, physical,
// control, mission), the first failing check ending the run. A stage that
// cannot run here is a failed check whose message starts "skipped: ", so a
// verdict passes only when every stage really ran and held. A failed build
// is classified by the failure taxonomy and, while the repair budget lasts,
// repaired (deterministic handlers first, else a language-model proposal
// that is reported, never applied) and built again. A build the repairs
// did not make pass gets the workspace's files back as they were before the
// first repair (workspace_snapshot.h), and its check says which repairs were
// tried and undone; a class whose cause lies outside the workspace names
// its fix (known_fix).
//
// Every outside tool goes through the Executor; the gate catches nothing,
// so an exception a collaborator raises reaches the caller and no partial
// verdict is returned. Lasting effects are on disk: colcon's build/,
// install/ and log/ folders, and the repairs of a build that passed.
//
// After a clean build the gate launches the workspace's bringup.launch.py
// once through a backend that can launch and observe (LiveLauncher), after
// the host's environment preflight, and judges what that one run gathered
// in four stages: bringup (the launch survived settling, its log is clean,
// the expected nodes are up), physical (one TF tree, holding every frame
// the workspace's Nav2 parameters name), control (finite joint
// states, every expected controller observed and active) and mission (the
// task's success predicate). The expected controllers follow the
// generator's rule: the plan's, else "arm_controller" when the robot's
// description has a movable joint. A bare plan, without a task, is blocked
// at the mission stage: nothing was checked there.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"
#include "vantorel/ros2/verify/executor.h"
#include "vantorel/ros2/verify/live_executor.h"
#include "vantorel/ros2/verify/preflight.h"
#include "vantorel/ros2/verify/repair.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// The trailing characters of a log kept as evidence, and all the language
// model is shown of a failed build.
inline constexpr std::size_t kLogEvidenceTailChars = 4000;

// How every mission check skipped for want of a task begins, and the whole
// message the gate gives it.
inline constexpr const char* kMissionSkippedPrefix = "skipped: no mission checks defined";
inline constexpr const char* kMissionSkippedMessage =
    "skipped: no mission checks defined for a bare StackPlan (needs a TaskSpec from a MissionSpec)";

// evidence text -> the model's proposal ("diagnosis", "patch_description",
// "confidence") or none.
using ProposeFix = std::function<std::optional<Json>(const std::string&)>;

struct GateOptions {
  // The process backend; null: a default SubprocessExecutor (which cannot launch).
  Executor* executor = nullptr;
  // The most repair attempts on a failed build; 0 or less: none.
  int repair_budget = 2;
  // Whether a language-model diagnosis may be asked for when no
  // deterministic repair applies.
  bool use_llm_fallback = true;
  // Handed unchanged to the live launch of bringup.launch.py.
  std::vector<std::string> launch_args = {};
  // The mission's task, judged by the mission stage.
  std::optional<schema::TaskSpec> task = std::nullopt;
  // The proposal source; empty: propose_fix of llm_fallback.
  ProposeFix propose_fix = {};
  // The host's preflight, asked only when the executor runs real processes
  // here (a SubprocessExecutor); empty: check_environment.
  std::function<std::vector<PreflightIssue>(const schema::StackPlan&)> preflight = {};
  // The live run's settle and observe times.
  double settle_time = kDefaultSettleTimeS;
  double observe_time = kDefaultObserveTimeS;
};

// The controllers a live run must find active: the generator's rule over the
// plan and the movable joints of the workspace's description URDF (the first
// src/<robot>_description/urdf/*.urdf in name order); the plan's names when
// no description can be read.
std::vector<std::string> expected_controllers(const std::filesystem::path& ws_dir, const schema::StackPlan& plan);

// "; not built: <pkg> (COLCON_IGNORE), ..." for the packages of <ws_dir>/src
// that colcon passes over, in name order; "" when there are none. A build
// that skipped a package must not read as if it built everything.
std::string ignored_packages_note(const std::filesystem::path& ws_dir);

schema::VerdictReport run_gate(const std::filesystem::path& ws_dir, const schema::StackPlan& plan,
                               const GateOptions& options = {});

// The failing build check: stage "build", class (or "unclassified" when
// absent or empty), `message`, evidence {"repairs_attempted": the log's
// to_dict()s, "build_log_tail": the last 4000 characters of `evidence_text`}.
schema::GateCheck build_failure_check(const std::optional<std::string>& taxonomy_class, const std::string& message,
                                      const std::vector<RepairAction>& repairs_log,
                                      const std::string& evidence_text);

// One repair attempt after a failed build: the class's deterministic
// handler (its action appended to `repairs_log`), then the proposal. None
// when a repair changed the workspace (build again); otherwise the failing
// build check to report. The proposal source sees the last 4000 characters
// of `evidence`.
std::optional<schema::GateCheck> attempt_build_repair(const std::filesystem::path& ws_dir,
                                                      const schema::StackPlan& plan,
                                                      const std::optional<std::string>& taxonomy_class,
                                                      const std::string& evidence,
                                                      std::vector<RepairAction>& repairs_log, bool use_llm_fallback,
                                                      const ProposeFix& propose_fix = {});

// The last `count` characters (code points) of valid UTF-8 `text`.
std::string last_chars(const std::string& text, std::size_t count);

}  // namespace vantorel::ros2::verify
