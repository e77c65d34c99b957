#pragma once
// The release gate: one generated colcon workspace judged against the stack
// plan it came from, stage by stage (static, build, bringup, physical,
// control, mission), the first failing check ending the run. A stage that
// cannot run here is a failed check whose message starts "skipped: ", so a
// verdict passes only when every stage really ran and held. A failed build
// is classified by the failure taxonomy and, while the repair budget lasts,
// repaired (deterministic handlers first, else a language-model proposal
// that is reported, never applied) and built again.
//
// Every outside tool goes through the Executor; the gate catches nothing,
// so an exception a collaborator raises reaches the caller and no partial
// verdict is returned. Lasting effects are on disk: colcon's build/,
// install/ and log/ folders, and the repaired files.
//
// No backend of this build offers the live launch-and-observe operation, so
// a clean build ends with the skipped bringup check whatever the executor's
// can_launch() answers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/mission.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"
#include "vantorel/ros2/verify/executor.h"
#include "vantorel/ros2/verify/repair.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// The trailing characters of a log kept as evidence, and all the language
// model is shown of a failed build.
inline constexpr std::size_t kLogEvidenceTailChars = 4000;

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
};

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
