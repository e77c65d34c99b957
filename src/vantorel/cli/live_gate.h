#pragma once
// What every command that runs the release gate on a generated workspace
// shares about live runs: the --live-native switch turned into the executor
// handed to the gate, and the environment preflight printed before a live
// launch, so a host that lacks part of the ROS 2 and Gazebo toolchain gets a
// specific diagnosis instead of a bare time-out.

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "vantorel/cli/args.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/verify/live_executor.h"
#include "vantorel/ros2/verify/preflight.h"

namespace vantorel::cli {

// Where the preflight's issues come from; empty: check_environment.
using PreflightSource =
    std::function<std::vector<ros2::verify::PreflightIssue>(const ros2::schema::StackPlan&)>;

// "  [preflight/BLOCKING] <check>: <message>" or "  [preflight/warning] ..."
// per issue in order, or "  [preflight] OK -- ros2/colcon/Gazebo all
// resolvable" when there are none. True when any issue blocks.
bool print_preflight(const ros2::schema::StackPlan& plan, std::ostream& out, const PreflightSource& source = {});

// None, printing nothing, without --live-native (or for a command that has
// no such switch). Otherwise the preflight is printed (a blocking issue does
// not stop it: the gate's bring-up stage fails on it) and a live executor
// with every field at its default is returned.
std::unique_ptr<ros2::verify::LiveSubprocessExecutor> live_executor_for_cli(const Args& args,
                                                                            const ros2::schema::StackPlan& plan,
                                                                            std::ostream& out,
                                                                            const PreflightSource& source = {});

}  // namespace vantorel::cli
