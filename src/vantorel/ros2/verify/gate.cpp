#include "vantorel/ros2/verify/gate.h"

#include <algorithm>

#include "vantorel/ros2/verify/llm_fallback.h"
#include "vantorel/ros2/verify/static_check.h"
#include "vantorel/ros2/verify/taxonomy.h"
#include "vantorel/util/pyformat.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

constexpr const char* kColconSkipped = "skipped: 'colcon' not found on PATH in this environment (no ROS 2 install)";
constexpr const char* kCannotLaunch =
    "skipped: this executor cannot launch a live simulation (no Gazebo/ROS 2 runtime wired up in this environment)";

std::string class_or_unclassified(const std::optional<std::string>& cls) {
  return cls && !cls->empty() ? *cls : "unclassified";
}

schema::GateCheck plain_check(const std::string& stage, bool passed, const std::string& message) {
  schema::GateCheck check;
  check.stage = stage;
  check.passed = passed;
  check.message = message;
  return check;
}

// The proposal's value of `key` as Python's str() writes it; None when absent.
std::string proposal_text(const Json& proposal, const char* key) {
  return proposal.contains(key) ? util::py_str(proposal.at(key)) : "None";
}

}  // namespace

std::string last_chars(const std::string& text, std::size_t count) {
  std::size_t pos = text.size();
  std::size_t seen = 0;
  while (pos > 0) {
    const auto byte = static_cast<unsigned char>(text[pos - 1]);
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    --pos;
  }
  return text.substr(pos);
}

schema::GateCheck build_failure_check(const std::optional<std::string>& taxonomy_class, const std::string& message,
                                      const std::vector<RepairAction>& repairs_log,
                                      const std::string& evidence_text) {
  Json repairs = Json::array();
  for (const RepairAction& action : repairs_log) repairs.push_back(action.to_dict());
  schema::GateCheck check = plain_check("build", false, message);
  check.taxonomy_class = class_or_unclassified(taxonomy_class);
  check.evidence = Json{{"repairs_attempted", std::move(repairs)},
                        {"build_log_tail", last_chars(evidence_text, kLogEvidenceTailChars)}};
  return check;
}

std::optional<schema::GateCheck> attempt_build_repair(const fs::path& ws_dir, const schema::StackPlan& plan,
                                                      const std::optional<std::string>& taxonomy_class,
                                                      const std::string& evidence,
                                                      std::vector<RepairAction>& repairs_log, bool use_llm_fallback,
                                                      const ProposeFix& propose_fix) {
  if (taxonomy_class && !taxonomy_class->empty()) {
    if (const RepairHandler* handler = repair_for(*taxonomy_class)) {
      repairs_log.push_back((*handler)(ws_dir, plan.robot_name, evidence));
      if (repairs_log.back().applied) return std::nullopt;
    }
  }
  if (use_llm_fallback) {
    // The tail is what the failure's cause sits in; a whole colcon log can
    // run to megabytes and would be sent, and paid for, in full.
    const std::string shown = last_chars(evidence, kLogEvidenceTailChars);
    const auto proposal = propose_fix ? propose_fix(shown) : verify::propose_fix(shown);
    if (proposal) {
      const std::string message = "build failed; LLM fallback diagnosis (confidence=" +
                                  proposal_text(*proposal, "confidence") + "): " +
                                  proposal_text(*proposal, "diagnosis") + " -- proposed fix (not auto-applied): " +
                                  proposal_text(*proposal, "patch_description");
      return build_failure_check(taxonomy_class, message, repairs_log, evidence);
    }
  }
  return build_failure_check(taxonomy_class,
                             "build failed (" + class_or_unclassified(taxonomy_class) + "); no automated repair applied",
                             repairs_log, evidence);
}

std::string ignored_packages_note(const fs::path& ws_dir) {
  std::vector<std::string> ignored;
  std::error_code ec;
  for (fs::directory_iterator it(ws_dir / "src", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code probe;
    if (fs::is_regular_file(it->path() / "COLCON_IGNORE", probe) && fs::is_regular_file(it->path() / "package.xml", probe)) {
      ignored.push_back(it->path().filename().string());
    }
  }
  if (ignored.empty()) return "";
  std::sort(ignored.begin(), ignored.end());
  std::string note = "; not built: ";
  for (std::size_t i = 0; i < ignored.size(); ++i) note += (i ? ", " : "") + ignored[i] + " (COLCON_IGNORE)";
  return note;
}

schema::VerdictReport run_gate(const fs::path& ws_dir, const schema::StackPlan& plan, const GateOptions& options) {
  SubprocessExecutor default_executor;
  Executor& executor = options.executor ? *options.executor : default_executor;
  schema::VerdictReport verdict{.robot_name = plan.robot_name};
  const schema::VerdictReport static_report = verify_stub(ws_dir, plan);
  verdict.checks = static_report.checks;
  if (!static_report.passed()) return verdict;

  if (!executor.available("colcon")) {
    verdict.checks.push_back(plain_check("build", false, kColconSkipped));
    return verdict;
  }
  int budget = options.repair_budget;
  std::vector<RepairAction> repairs_log;
  while (true) {
    const ExecResult build = executor.run({"colcon", "build", "--symlink-install"}, ws_dir);
    if (build.ok()) {
      schema::GateCheck clean = plain_check("build", true, "colcon build clean" + ignored_packages_note(ws_dir));
      // A build that passed only after the gate edited the workspace says so:
      // the verdict must not hide changes the gate made to its input.
      if (!repairs_log.empty()) {
        std::string applied;
        for (const RepairAction& action : repairs_log) {
          if (action.applied) applied += (applied.empty() ? "" : "; ") + action.action + ": " + action.detail;
        }
        if (!applied.empty()) clean.repair_applied = applied;
        Json attempted = Json::array();
        for (const RepairAction& action : repairs_log) attempted.push_back(action.to_dict());
        clean.evidence = Json{{"repairs_attempted", std::move(attempted)}};
      }
      verdict.checks.push_back(std::move(clean));
      break;
    }
    const std::string output = build.combined_output();
    const std::optional<std::string> cls = classify(output);
    if (budget <= 0) {
      verdict.checks.push_back(build_failure_check(
          cls, "build failed (" + class_or_unclassified(cls) + "); repair budget exhausted", repairs_log, output));
      return verdict;
    }
    --budget;
    auto gave_up = attempt_build_repair(ws_dir, plan, cls, output, repairs_log, options.use_llm_fallback,
                                        options.propose_fix);
    if (gave_up) {
      verdict.checks.push_back(std::move(*gave_up));
      return verdict;
    }
  }

  // The live stages need a backend that can launch and also observe; none
  // in this build offers the observation, so the bringup stage is skipped.
  verdict.checks.push_back(plain_check("bringup", false, kCannotLaunch));
  return verdict;
}

}  // namespace vantorel::ros2::verify
