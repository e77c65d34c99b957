#pragma once
// The ROS 2 workflow's commands that need no workspace: the portability
// report of a stack plan, the pass rates over saved gate results.

#include <ostream>

#include "vantorel/cli/args.h"

namespace vantorel::cli {

// ros2-portability: reads --plan through the one plan-file reader (a plan
// that cannot be read or is invalid passes out to the dispatcher, nothing
// printed), then per entry "  <distro>/<sim>: supported" or ": NOT
// SUPPORTED", its reason and its changed packages ("    <field>: <current>
// -> <target>", None for no package). Returns 0, unsupported targets
// included.
int run_ros2_portability(const Args& args, std::ostream& out);

// ros2-telemetry: the summary lines of the saved verdicts and baselines
// directly in `reports_dir`, one per line; writes nothing, returns 0 (a
// missing folder is a summary of zero reports).
int run_ros2_telemetry(const Args& args, std::ostream& out);

}  // namespace vantorel::cli
