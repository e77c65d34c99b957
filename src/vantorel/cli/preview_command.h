#pragma once
// ros2-preview: one `ros2 launch` of a generated, already built workspace in
// the foreground (the Gazebo bring-up, RViz with joint sliders, an RViz
// viewer for a bring-up already running, or the MoveIt 2 demo), its output
// going straight to the terminal, until it ends by itself or the user
// presses Ctrl-C. It judges and observes nothing.
//
// The launch stays in the terminal's foreground process group (no session
// or group of its own), so the user's Ctrl-C reaches it directly; the
// command only waits for it to wind down, escalating to SIGTERM and SIGKILL
// when it hangs, and never forwards signals.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "vantorel/cli/args.h"
#include "vantorel/cli/live_gate.h"

namespace vantorel::cli {

// The robot of a workspace: the prefix of its src/<robot>_description
// package that holds a urdf/*.urdf (with several, the one the folder names,
// else the first in name order); without one, the folder's last component
// with one trailing "_ws" removed (out/arm_ws -> arm, robot_ws_ws ->
// robot_ws, out/arm -> arm).
std::string preview_robot_name(const std::filesystem::path& ws_dir);

// The launch of one mode ("bringup", "rviz", "watch", "moveit").
struct PreviewLaunch {
  std::string package;
  std::string launch_file;
  std::string extra_args;  // appended verbatim after the launch file
  // "source <setup> && exec ros2 launch <package> <file><extra>", every
  // inserted word shell-quoted, the setup script absolute.
  std::string command_text;
  // "ros2 launch <package> <file><extra>", nothing quoted.
  std::string announced;
};
PreviewLaunch preview_launch(const std::filesystem::path& ws_dir, const std::string& mode);

// The stop sequence after an interrupt: a grace period, then SIGTERM, then
// SIGKILL, each followed by at most its wait.
struct StopSequence {
  double grace_s = 10.0;
  double terminate_wait_s = 10.0;
  double kill_wait_s = 5.0;
};

// Steps through `stops` until the child `pid` has ended (it is then reaped);
// a child still there after the kill's wait is left alone.
void escalating_stop(pid_t pid, const StopSequence& stops = {});

// Waits for the child without a limit and returns its exit status (minus
// the signal that ended it). When this process is interrupted (SIGINT)
// meanwhile, the child got the interrupt from the terminal as well: it is
// not signalled, the stop sequence runs, and the result is 0. Only the
// first interrupt is caught; one during the stop sequence ends this process
// as usual.
int run_and_wait_for_ctrl_c(pid_t pid, const StopSequence& stops = {});
// The same, with the interrupt caught before `start` spawns the child.
int run_and_wait_for_ctrl_c(const std::function<pid_t()>& start, const StopSequence& stops = {});

// The command: preflight (unless --no-preflight; blocking: 2), the setup
// script's presence (2), the "[OK] launching: ..." line, then the launch,
// whose status it returns (0 after Ctrl-C).
int run_ros2_preview(const Args& args, std::ostream& out, std::ostream& err, const PreflightSource& preflight = {},
                     const StopSequence& stops = {});

}  // namespace vantorel::cli
