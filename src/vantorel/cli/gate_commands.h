#pragma once
// The ROS 2 workflow's commands around the release gate on a generated
// workspace: regression baselines (ros2-regress), the sim-to-real hand-off
// (ros2-sim2real) and the gate in a container (ros2-ci-gate). Each reads and
// validates its plan (and URDF) before any gate runs; errors other than the
// refusals named below pass out to the dispatcher.
//
// Both gate runs of ros2-regress use no repair budget and no language model:
// a repair would edit the workspace into passing and hide the regression
// the command exists to find, and logs would leave the machine.

#include <ostream>

#include "vantorel/cli/args.h"
#include "vantorel/ros2/verify/regression.h"

namespace vantorel::cli {

// With --live-native the gate runs on the live executor, after the
// environment preflight is printed; without it on the gate's default
// executor, which cannot launch.
// --save: one "  [<stage>] passed=<True|False> <message>" line per check,
// then "[OK] saved baseline: <path>", 0 whatever the verdict. Check: "  " and
// the summary, then "    <stage>: was_passing=.. now_passing=.." per stage;
// 1 when a stage regressed, else 0.
int run_ros2_regress(const Args& args, std::ostream& out, std::ostream& err);

// The gate (`gate`, empty: the release gate), then the report and (with
// joints from --urdf) the driver stub: "[OK] sim2real report: <md>",
// "  hardware driver stub: <path>" and a note when the stub is marked
// COLCON_IGNORE, "  [<category>] <subject>" per item; 0. A verdict whose only
// non-pass is the mission skipped for want of a task hands off. Any other
// verdict that has not passed: "error [<code>]: <message>" on `err`, 3.
int run_ros2_sim2real(const Args& args, std::ostream& out, std::ostream& err,
                      const ros2::verify::GateRun& gate = {});

// The gate in the distro's container: check lines, then "[OK] verdict: PASS"
// (0) or "[DRAFT] verdict: <blocker>" (3); docker unusable or a runner
// error: a line on `err`, 2.
int run_ros2_ci_gate(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace vantorel::cli
