#include "vantorel/util/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"

namespace vantorel::util {
namespace {
using Clock = std::chrono::steady_clock;

// The process groups run_process is running, for stop_processes.
struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  std::set<pid_t> groups;
  bool stopping = false;
};

Running& running() {
  static Running r;
  return r;
}
}  // namespace

std::string ProcessOutcome::describe() const {
  if (timed_out) return "timed out after " + std::to_string(static_cast<long long>(seconds + 0.5)) + " s";
  if (signal) return "signal " + std::to_string(*signal);
  return "exit " + std::to_string(exit_code.value_or(-1));
}

ProcessOutcome run_process(const ProcessRequest& request) {
  SpawnOptions spawn;
  spawn.program = request.program;
  spawn.args = request.args;
  // Its own group, so a time-out ends everything it started.
  spawn.own_process_group = true;
  spawn.environment = environment_with(request.env);
  spawn.stdout_file = request.stdout_file;
  spawn.stderr_file = request.stderr_file;
  spawn.working_dir = request.working_dir;
  spawn.search_path = true;
  const auto start = Clock::now();
  pid_t pid = -1;
  Running& all = running();
  {
    // Started and noted under one lock: stop_processes misses no child.
    const std::lock_guard<std::mutex> lock(all.mutex);
    // Asked first: an interrupted command makes no file for a program it
    // will not run.
    if (all.stopping) throw std::runtime_error("not starting " + request.program.string() + ": the command was interrupted");
    for (const auto& file : {request.stdout_file, request.stderr_file}) {
      // Opened here first so that a bad output path is our error, not the child's.
      if (file.empty()) continue;
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
      ::close(fd);
    }
    try {
      pid = spawn_process(spawn);
    } catch (const std::system_error& error) {
      throw std::runtime_error("cannot start " + request.program.string() + ": " + std::strerror(error.code().value()));
    }
    all.groups.insert(pid);
  }
  struct Reaped {
    Running& all;
    pid_t pid;
    ~Reaped() {
      const std::lock_guard<std::mutex> lock(all.mutex);
      all.groups.erase(pid);
      all.ended.notify_all();
    }
  } reaped{all, pid};
  ProcessOutcome outcome;
  int status = 0;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (request.timeout_s > 0.0 && elapsed > request.timeout_s && !outcome.timed_out) {
      outcome.timed_out = true;
      ::kill(-pid, SIGKILL);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

bool processes_stopping() {
  Running& all = running();
  const std::lock_guard<std::mutex> lock(all.mutex);
  return all.stopping;
}

bool unless_stopping(const std::function<void()>& work) {
  Running& all = running();
  const std::lock_guard<std::mutex> lock(all.mutex);
  if (all.stopping) return false;
  work();
  return true;
}

std::size_t stop_processes(int signal, double grace_s) {
  Running& all = running();
  std::unique_lock<std::mutex> lock(all.mutex);
  all.stopping = true;
  const std::size_t count = all.groups.size();
  const auto grace = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(grace_s));
  for (const int sent : {signal, SIGKILL}) {
    for (const pid_t group : all.groups) ::kill(-group, sent);
    if (all.ended.wait_for(lock, grace, [&] { return all.groups.empty(); })) break;
  }
  return count;
}

}  // namespace vantorel::util
