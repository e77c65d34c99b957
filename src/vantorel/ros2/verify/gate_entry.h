#pragma once
// The entry point of the gate container: `vantorel-gate-entry <ws> <plan.json>
// <verdict.json>` runs the release gate on the workspace for the plan and
// writes the verdict's JSON where the containerised runner reads it. The
// gate runs on the live executor: inside an image with ROS 2 and Gazebo it
// launches and observes the workspace; without them its live stages are
// reported as skipped.

#include <ostream>
#include <string>
#include <vector>

namespace vantorel::ros2::verify {

// 0 when the verdict was written (whatever it says), or with the usage on
// `out` for -h or --help; 2 for a wrong argument count, with a usage line
// on `err`. A plan that cannot be read or is
// invalid throws.
int gate_entry_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vantorel::ros2::verify
