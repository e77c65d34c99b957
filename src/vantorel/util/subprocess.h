#pragma once
// Running another program to completion: arguments passed as a list (no
// shell), an environment of its own, standard output and error into files,
// a wall-clock limit after which its whole process group is killed.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::util {

struct ProcessOutcome {
  std::optional<int> exit_code;  // absent when a signal ended it
  std::optional<int> signal;     // the ending signal
  bool timed_out = false;        // killed at the time limit
  double seconds = 0.0;          // wall-clock time until it ended

  bool ok() const { return exit_code && *exit_code == 0; }
  // "exit 2", "signal 11", "timed out after 600 s".
  std::string describe() const;
};

struct ProcessRequest {
  std::filesystem::path program;  // a name without "/" is looked up on PATH
  std::vector<std::string> args = {};  // without the program name
  std::vector<std::pair<std::string, std::string>> env = {};  // set on top of this process's environment
  std::filesystem::path stdout_file = {};  // created or truncated; empty: discarded
  std::filesystem::path stderr_file = {};  // created or truncated; empty: discarded
  std::optional<std::filesystem::path> working_dir = std::nullopt;
  double timeout_s = 0.0;  // 0: no limit
};

// Starts the program in a process group of its own with standard input from
// /dev/null and waits for it. Throws std::runtime_error when it cannot be
// started (not found, not executable, an output file cannot be opened).
ProcessOutcome run_process(const ProcessRequest& request);

// For a command that is interrupted: ends every program run_process is
// running and keeps any from starting afterwards (run_process then throws
// std::runtime_error). Each one's process group is sent `signal`; the call
// waits up to `grace_s` seconds for them all to end and be reaped, then
// kills the groups still there and waits as long again. What they were
// writing has stopped when it returns. Returns how many were running.
std::size_t stop_processes(int signal, double grace_s);

// Whether stop_processes was called: the command is on its way to ending.
bool processes_stopping();

// Runs `work` unless stop_processes was called, and says whether it ran; a
// stop waits for a `work` under way. For what a stopped command must no
// longer say or do, such as a line about a program it stopped. `work`
// starts no program.
bool unless_stopping(const std::function<void()>& work);

}  // namespace vantorel::util
