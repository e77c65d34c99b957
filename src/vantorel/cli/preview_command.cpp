#include "vantorel/cli/preview_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "vantorel/cli/handlers.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/shell_quote.h"

namespace vantorel::cli {
namespace fs = std::filesystem;

namespace {

struct Target {
  const char* mode;
  const char* suffix;  // of the package after the robot name
  const char* launch_file;
  const char* extra_args;
};

constexpr Target kTargets[] = {
    {"bringup", "_bringup", "bringup.launch.py", ""},
    {"rviz", "_description", "display.launch.py", ""},
    {"watch", "_description", "watch_rviz.launch.py", ""},
    {"moveit", "_moveit_config", "demo.launch.py", " use_rviz_sim:=true"},
};

volatile std::sig_atomic_t interrupted = 0;

void note_interrupt(int) { interrupted = 1; }

// Waits up to `seconds` for the child to end; true when it has (reaped).
bool wait_for_end(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (util::try_reap(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 10);
  }
}

}  // namespace

std::string preview_robot_name(const fs::path& ws_dir) {
  std::string folder = util::pure_name(ws_dir);
  if (folder.ends_with("_ws")) folder.resize(folder.size() - 3);
  // The packages are named after the robot whose description they carry,
  // whatever the folder was renamed to.
  std::vector<std::string> described;
  std::error_code ec;
  for (fs::directory_iterator it(ws_dir / "src", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pkg = it->path().filename().string();
    if (!pkg.ends_with("_description") || pkg.size() == std::string_view("_description").size()) continue;
    std::error_code probe;
    for (fs::directory_iterator urdf(it->path() / "urdf", probe), stop; !probe && urdf != stop; urdf.increment(probe)) {
      if (urdf->path().extension() == ".urdf") {
        described.push_back(pkg.substr(0, pkg.size() - std::string_view("_description").size()));
        break;
      }
    }
  }
  if (described.empty()) return folder;
  std::sort(described.begin(), described.end());
  const auto same = std::find(described.begin(), described.end(), folder);
  return same != described.end() ? *same : described.front();
}

PreviewLaunch preview_launch(const fs::path& ws_dir, const std::string& mode) {
  const Target* target = nullptr;
  for (const Target& row : kTargets) {
    if (mode == row.mode) target = &row;
  }
  if (!target) throw std::invalid_argument("unknown preview mode: " + mode);
  PreviewLaunch launch;
  launch.package = preview_robot_name(ws_dir) + target->suffix;
  launch.launch_file = target->launch_file;
  launch.extra_args = target->extra_args;
  const fs::path setup = fs::absolute(ws_dir / "install" / "setup.bash");
  launch.command_text = "source " + util::shell_quote(setup.string()) + " && exec ros2 launch " +
                        util::shell_quote(launch.package) + " " + util::shell_quote(launch.launch_file) +
                        launch.extra_args;
  launch.announced = "ros2 launch " + launch.package + " " + launch.launch_file + launch.extra_args;
  return launch;
}

void escalating_stop(pid_t pid, const StopSequence& stops) {
  if (wait_for_end(pid, stops.grace_s)) return;
  ::kill(pid, SIGTERM);
  if (wait_for_end(pid, stops.terminate_wait_s)) return;
  ::kill(pid, SIGKILL);
  wait_for_end(pid, stops.kill_wait_s);
}

int run_and_wait_for_ctrl_c(pid_t pid, const StopSequence& stops) {
  return run_and_wait_for_ctrl_c([pid] { return pid; }, stops);
}

int run_and_wait_for_ctrl_c(const std::function<pid_t()>& start, const StopSequence& stops) {
  struct sigaction catcher {};
  catcher.sa_handler = note_interrupt;
  sigemptyset(&catcher.sa_mask);
  struct sigaction previous {};
  interrupted = 0;
  // Caught before the child exists, so a Ctrl-C while it starts still winds
  // the launch down in order instead of killing us and leaving it behind.
  ::sigaction(SIGINT, &catcher, &previous);
  pid_t pid = -1;
  try {
    pid = start();
  } catch (...) {
    ::sigaction(SIGINT, &previous, nullptr);
    throw;
  }
  // The terminal signals the child and us together; a child quick to obey
  // may end before we look, and its status must not stand for the
  // interrupt: the flag is read first, and again after the child ended (a
  // signal pending at the wait's return has run its handler by then).
  while (!interrupted) {
    if (const auto status = util::try_reap(pid)) {
      ::sigaction(SIGINT, &previous, nullptr);
      return interrupted ? 0 : util::exit_code(*status);
    }
    ::poll(nullptr, 0, 20);
  }
  // A second Ctrl-C while the launch winds down is the user's to end us.
  ::sigaction(SIGINT, &previous, nullptr);
  escalating_stop(pid, stops);
  return 0;
}

int run_ros2_preview(const Args& args, std::ostream& out, std::ostream& err, const PreflightSource& preflight,
                     const StopSequence& stops) {
  const fs::path ws_dir = args.text("ws_dir");
  ros2::schema::StackPlan plan;
  plan.robot_name = preview_robot_name(ws_dir);
  plan.distro = args.text("distro");
  plan.sim = args.text("sim");
  if (!args.flag_or("no_preflight", false) && print_preflight(plan, out, preflight)) {
    err << "error: environment preflight failed -- see BLOCKING issue(s) above\n" << std::flush;
    return 2;
  }
  const fs::path setup = ws_dir / "install" / "setup.bash";
  std::error_code ec;
  if (!fs::is_regular_file(setup, ec)) {
    err << "error: " << setup.string() << " not found -- build the workspace first (colcon build)\n" << std::flush;
    return 2;
  }
  const std::string mode = args.flag_or("rviz_only", false) ? "rviz" : args.text("mode");
  const PreviewLaunch launch = preview_launch(ws_dir, mode);
  out << "[OK] launching: " << launch.announced << "  (Ctrl-C to stop)\n" << std::flush;
  std::cout.flush();
  std::cerr.flush();
  util::SpawnOptions options;
  options.program = "bash";
  options.search_path = true;
  options.args = {"-lc", launch.command_text};
  options.working_dir = ws_dir;
  // The launch talks to the terminal itself: our own standard streams, where open.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) options.descriptors.emplace_back(fd, fd);
  }
  return run_and_wait_for_ctrl_c([&options] { return util::spawn_process(options); }, stops);
}

int cmd_ros2_preview(Args& args) { return run_ros2_preview(args, std::cout, std::cerr); }

}  // namespace vantorel::cli
