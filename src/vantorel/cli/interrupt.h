#pragma once
// How a command that writes an output folder ends when it is interrupted
// (SIGINT, SIGTERM, SIGHUP): the programs it runs are stopped by the same
// signal, every other thread of the process is stopped where it is, the
// console is told so in one line (the last of the run), the staging folders of the
// run are removed at once (finish::hold_live_staging, after a move into
// place under way has finished), and the process then ends
// of the signal as it would have, so a shell or a script sees an interrupted
// run (status 128 + the signal) and no hidden folder stays until the next
// run, nor an empty one the run made for its output (util/made_folders). A worker that died of the same signal is never reported as a
// finding about the robot: the run ends here first.
//
// The signals are blocked in the thread that makes the guard, and so in
// every thread it starts afterwards, and taken by a thread of the guard's
// own; make it first thing in the command, before any other thread exists.
// Child processes start with no signal blocked (util/child_process).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <thread>

#include <signal.h>

namespace vantorel::cli {

class InterruptGuard {
 public:
  // `err` hears the line said on an interrupt.
  explicit InterruptGuard(std::ostream& err);
  // For a command whose work is done by programs it runs (util::run_process)
  // in a work folder: on an interrupt they are sent the same signal and
  // waited for (killed after 10 s; none starts afterwards), `line` of the
  // signal is said instead, and `work_folder`, when not empty, is removed
  // with all they left in it.
  InterruptGuard(std::ostream& err, std::function<std::string(int signal)> line, std::filesystem::path work_folder);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void interrupted(int signal);

  std::ostream& err_;
  std::function<std::string(int signal)> line_;
  std::filesystem::path work_folder_;
  sigset_t set_;
  sigset_t previous_;
  std::thread waiter_;
};

// "SIGINT", "SIGTERM", "SIGHUP" ("signal N" for another).
std::string signal_name(int signal);

// The line said on an interrupt by `signal`: "error: interrupted by
// SIGINT; nothing of this run was written, the output folder is as it was",
// or, when the run's output was already `published` (moved into place and
// no staging of it left), "error: interrupted by SIGINT after the output was
// moved into place".
std::string interrupted_line(int signal, bool published);

}  // namespace vantorel::cli
