/*
 * Reads a stack plan from JSON, runs the gate on the live executor and writes the verdict as
 * indented JSON, with a one-line result on `out`.
 */
#include "vantorel/ros2/verify/gate_entry.h"

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/verify/gate.h"
#include "vantorel/ros2/verify/live_executor.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::verify {

int gate_entry_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  constexpr const char* kUsage = "usage: vantorel-gate-entry WS_DIR PLAN_JSON VERDICT_JSON\n";
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << kUsage
        << "\nRuns the release gate on the workspace WS_DIR for the plan PLAN_JSON and writes the verdict to "
           "VERDICT_JSON.\n";
    return 0;
  }
  if (args.size() != 3) {
    err << kUsage;
    return 2;
  }
  const schema::StackPlan plan = schema::validate_stack_plan(util::json_loads(util::read_text_file(args[1])));
  LiveSubprocessExecutor executor;
  GateOptions options;
  // The options hold only a pointer, so `executor` has to outlive run_gate. No task is set, so a
  // run that gets as far as the mission stage ends there as skipped.
  options.executor = &executor;
  const schema::VerdictReport verdict = run_gate(args[0], plan, options);
  Json document;
  to_json(document, verdict);
  util::write_text_file(args[2], util::json_dumps(document, {.indent = 2}));
  // A failed gate prints its blocker, or "None" when it names none, and still returns 0.
  out << (verdict.passed() ? "verdict: PASS" : "verdict: " + verdict.blocker().value_or("None")) << "\n";
  return 0;
}

}  // namespace vantorel::ros2::verify
