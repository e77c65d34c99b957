#include "vantorel/cli/ros2_commands.h"

#include <iostream>

#include "vantorel/cli/handlers.h"
#include "vantorel/ros2/plan_file.h"
#include "vantorel/ros2/schema/portability.h"
#include "vantorel/ros2/verify/gate_telemetry.h"

namespace vantorel::cli {

int run_ros2_portability(const Args& args, std::ostream& out) {
  const ros2::schema::StackPlan plan = ros2::read_plan_file(args.text("plan"));
  for (const ros2::schema::PortabilityEntry& entry : ros2::schema::portability_report(plan)) {
    out << "  " << entry.distro << "/" << entry.sim << ": " << (entry.supported ? "supported" : "NOT SUPPORTED")
        << "\n";
    if (!entry.reason.empty()) out << "    " << entry.reason << "\n";
    for (const ros2::schema::PackageChange& change : entry.package_diff) {
      out << "    " << change.field << ": " << change.current.value_or("None") << " -> "
          << change.target.value_or("None") << "\n";
    }
  }
  out << std::flush;
  return 0;
}

int cmd_ros2_portability(Args& args) { return run_ros2_portability(args, std::cout); }

int run_ros2_telemetry(const Args& args, std::ostream& out) {
  for (const std::string& line : ros2::verify::aggregate_telemetry(args.text("reports_dir")).summary_lines()) {
    out << line << "\n";
  }
  out << std::flush;
  return 0;
}

int cmd_ros2_telemetry(Args& args) { return run_ros2_telemetry(args, std::cout); }

}  // namespace vantorel::cli
