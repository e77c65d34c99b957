/*
 * Turns a plan's environment issues into printed lines and one blocking flag, and for a live run
 * prints them before handing the caller sole ownership of a new executor.
 */
#include "vantorel/cli/live_gate.h"

namespace vantorel::cli {

bool print_preflight(const ros2::schema::StackPlan& plan, std::ostream& out, const PreflightSource& source) {
  // Calling an empty std::function throws, so `source` is tested first.
  const auto issues = source ? source(plan) : ros2::verify::check_environment(plan);
  bool blocking = false;
  for (const auto& issue : issues) {
    out << "  [preflight/" << (issue.blocking ? "BLOCKING" : "warning") << "] " << issue.check << ": "
        << issue.message << "\n";
    // Once true it stays true: a blocking issue followed by a warning still returns true.
    blocking = blocking || issue.blocking;
  }
  if (issues.empty()) out << "  [preflight] OK -- ros2/colcon/Gazebo all resolvable\n";
  // Flushed so the diagnosis is not left in the buffer while the caller goes on.
  out << std::flush;
  return blocking;
}

std::unique_ptr<ros2::verify::LiveSubprocessExecutor> live_executor_for_cli(const Args& args,
                                                                            const ros2::schema::StackPlan& plan,
                                                                            std::ostream& out,
                                                                            const PreflightSource& source) {
  if (!args.flag_or("live_native", false)) return nullptr;
  print_preflight(plan, out, source);
  return std::make_unique<ros2::verify::LiveSubprocessExecutor>();
}

}  // namespace vantorel::cli
