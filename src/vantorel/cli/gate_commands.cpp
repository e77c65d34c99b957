/*
 * Runs the release gate on a workspace and turns the outcome into printed lines and an exit
 * status. The three handlers read the plan first, so a plan that cannot be read ends the command
 * before any executor or container is set up. Regression and hand-off run the gate in this
 * process, on the executor chosen from the arguments, while the third passes the work to docker.
 * The cmd_ functions at the end bind the handlers to the standard streams.
 */
#include "vantorel/cli/gate_commands.h"

#include <iostream>

#include "vantorel/cli/handlers.h"
#include "vantorel/cli/live_gate.h"
#include "vantorel/ros2/model_from_urdf/joint_reader.h"
#include "vantorel/ros2/plan_file.h"
#include "vantorel/ros2/sim2real/report.h"
#include "vantorel/ros2/verify/cloud_runner.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/ros2/verify/regression.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/xml/element_tree.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

// Leaves flushing to the callers, which flush after the verdict or baseline line that follows.
void print_checks(const ros2::schema::VerdictReport& verdict, std::ostream& out) {
  for (const auto& check : verdict.checks) {
    out << "  [" << check.stage << "] passed=" << util::py_bool(check.passed) << " " << check.message << "\n";
  }
}

// Neither repairs nor a language model: see the header.
ros2::verify::GateOptions regression_gate_options(ros2::verify::Executor* executor) {
  ros2::verify::GateOptions options;
  // Only borrowed: the caller's `live` owns the executor and has to outlive the gate run.
  options.executor = executor;
  options.repair_budget = 0;
  options.use_llm_fallback = false;
  return options;
}

}  // namespace

int run_ros2_regress(const Args& args, std::ostream& out, std::ostream& err) {
  const ros2::schema::StackPlan plan = ros2::read_plan_file(args.text("plan"));
  const auto live = live_executor_for_cli(args, plan, out);
  const fs::path ws_dir = args.text("ws_dir");
  const fs::path baseline = args.text("baseline");
  // Failing stages are saved as well. If bringup was skipped when the baseline was saved and is
  // skipped again at the check, that is no change and the check returns 0.
  if (args.flag_or("save", false)) {
    const auto verdict = ros2::verify::run_gate(ws_dir, plan, regression_gate_options(live.get()));
    print_checks(verdict, out);
    out << "[OK] saved baseline: " << ros2::verify::save_baseline(verdict, baseline).string() << "\n" << std::flush;
    return 0;
  }
  // The callback uses the same options as the save branch, so a stage cannot differ merely because
  // one of the two runs was allowed repairs. It holds `live` by reference, which stays valid
  // because the check runs it before returning.
  const auto report = ros2::verify::check_regression(
      ws_dir, plan, baseline, [&live](const fs::path& ws, const ros2::schema::StackPlan& p) {
        return ros2::verify::run_gate(ws, p, regression_gate_options(live.get()));
      });
  out << "  " << report.summary() << "\n";
  for (const auto& diff : report.diffs) {
    out << "    " << diff.stage << ": was_passing=" << util::py_bool(diff.was_passing)
        << " now_passing=" << util::py_bool(diff.now_passing) << "\n";
  }
  out << std::flush;
  return report.regressed() ? 1 : 0;
}

int run_ros2_sim2real(const Args& args, std::ostream& out, std::ostream& err, const ros2::verify::GateRun& gate) {
  const ros2::schema::StackPlan plan = ros2::read_plan_file(args.text("plan"));
  std::vector<models::JointPrediction> joints;
  // An empty --urdf counts as not given, and joints stays empty.
  if (const auto urdf = args.optional_text("urdf"); urdf && !urdf->empty()) {
    joints = ros2::model_from_urdf::joints_from_urdf(xml::parse(util::read_text_file(*urdf)));
  }
  const auto live = live_executor_for_cli(args, plan, out);
  const fs::path ws_dir = args.text("ws_dir");
  // Only the executor is set here; repairs and the language model keep the gate's defaults, unlike
  // in the regression runs.
  ros2::verify::GateOptions options;
  options.executor = live.get();
  // A gate handed in receives just the workspace and the plan, so the executor chosen above has no
  // effect on it.
  const auto verdict = gate ? gate(ws_dir, plan) : ros2::verify::run_gate(ws_dir, plan, options);
  ros2::sim2real::Sim2RealReport report;
  try {
    // Without joints no directory is passed and no driver stub is written; a URDF that yields no
    // joints therefore acts like none at all.
    report = ros2::sim2real::build_reality_gap_report(
        plan, verdict, joints, joints.empty() ? std::nullopt : std::optional<fs::path>(ws_dir),
        /*skipped_mission_hands_off=*/true);
  } catch (const ros2::sim2real::MissionNotPassedError& e) {
    // Returns ahead of save_report, so a refused hand-off leaves no report behind.
    err << "error [" << e.code() << "]: " << e.message() << "\n" << std::flush;
    return 3;
  }
  const auto [markdown, json] = ros2::sim2real::save_report(report, ws_dir);
  out << "[OK] sim2real report: " << markdown.string() << "\n";
  if (report.hardware_stub_path) {
    out << "  hardware driver stub: " << report.hardware_stub_path->string() << "\n";
    // colcon passes over a marked stub, and the gate's build check then lists the package as not
    // built.
    if (ros2::sim2real::stub_is_ignored(*report.hardware_stub_path)) {
      out << "  note: " << report.hardware_stub_path->filename().string()
          << " has COLCON_IGNORE (no ROS 2 headers on this host)\n";
    }
  }
  for (const auto& item : report.items) out << "  [" << item.category << "] " << item.subject << "\n";
  out << std::flush;
  return 0;
}

int run_ros2_ci_gate(const Args& args, std::ostream& out, std::ostream& err) {
  const ros2::schema::StackPlan plan = ros2::read_plan_file(args.text("plan"));
  const ros2::verify::DockerGateRunner runner;
  if (!runner.available()) {
    err << "error: docker is not available (not installed, or the daemon is unreachable)\n" << std::flush;
    // Status 2 means that no verdict was reached, here or on a runner error below; 3 is kept for a
    // verdict that did not pass, so a calling script can tell the two apart.
    return 2;
  }
  ros2::schema::VerdictReport verdict;
  try {
    verdict = runner.run_gate_in_container(args.text("ws_dir"), plan, args.optional_text("distro"),
                                           args.flag_or("rebuild", false));
  } catch (const ros2::verify::DockerRunnerError& e) {
    err << "error [" << e.code() << "]: " << e.message() << "\n" << std::flush;
    return 2;
  }
  print_checks(verdict, out);
  if (verdict.passed()) {
    out << "[OK] verdict: PASS\n" << std::flush;
    return 0;
  }
  // A verdict that has not passed yet names no blocker prints "None".
  out << "[DRAFT] verdict: " << verdict.blocker().value_or("None") << "\n" << std::flush;
  return 3;
}

int cmd_ros2_regress(Args& args) { return run_ros2_regress(args, std::cout, std::cerr); }
// Passes no gate, so the default empty one selects the release gate.
int cmd_ros2_sim2real(Args& args) { return run_ros2_sim2real(args, std::cout, std::cerr); }
int cmd_ros2_ci_gate(Args& args) { return run_ros2_ci_gate(args, std::cout, std::cerr); }

}  // namespace vantorel::cli
