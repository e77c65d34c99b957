#pragma once
// The ROS 2 workflow's commands that need no workspace: the portability
// report of a stack plan.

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

}  // namespace vantorel::cli
