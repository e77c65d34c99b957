#include "vantorel/cli/interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "vantorel/finish/staging.h"
#include "vantorel/util/made_folders.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::cli {
namespace {

// How the waiting thread is told the command ended on its own.
constexpr int kDone = SIGUSR2;
// How long the programs a command runs have to end of its signal.
constexpr double kGraceSeconds = 10.0;

// Ends the process of `signal` as its default action does.
[[noreturn]] void die_of(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // a default action that did not end the process
}

}  // namespace

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

std::string interrupted_line(int signal, bool published) {
  return "error: interrupted by " + signal_name(signal) +
         (published ? " after the output was moved into place"
                    : "; nothing of this run was written, the output folder is as it was");
}

namespace {

// Every other thread of the process is stopped in this signal's handler
// before the staging folders go: a writer still at work would make the
// folders it writes into again (as a package writer does), and the process
// would end with the staging folder back, half a package in it.
const int kPark = SIGRTMIN + 3;
sem_t parked;

void park(int) {
  ::sem_post(&parked);
  for (;;) ::pause();
}

// Calls `each` with every name in the open folder `fd` but "." and "..",
// with system calls alone: what runs once other threads are stopped may
// not allocate (a stopped thread may hold the allocator's lock).
template <typename Each>
void each_name(int fd, Each each) {
  alignas(8) char buffer[4096];
  for (long n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) each(name);
    }
  }
}

// Stops every thread of the process but this one in park(), waiting up to
// two seconds for each to get there (one that holds the signal blocked never
// does). Threads started meanwhile are found by the next look.
void park_other_threads() {
  struct sigaction action {};
  action.sa_handler = &park;
  sigfillset(&action.sa_mask);
  if (::sem_init(&parked, 0, 0) != 0 || ::sigaction(kPark, &action, nullptr) != 0) return;
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  std::array<pid_t, 4096> stopped{};
  std::size_t count = 0;
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  for (bool found = true; found && count < stopped.size();) {
    found = false;
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) return;
    std::size_t signalled = 0;
    each_name(tasks, [&](const char* name) {
      const pid_t tid = static_cast<pid_t>(std::strtol(name, nullptr, 10));
      if (tid <= 0 || tid == self || count >= stopped.size() ||
          std::find(stopped.begin(), stopped.begin() + static_cast<std::ptrdiff_t>(count), tid) !=
              stopped.begin() + static_cast<std::ptrdiff_t>(count)) {
        return;
      }
      stopped[count++] = tid;
      found = true;
      if (::syscall(SYS_tgkill, ::getpid(), tid, kPark) == 0) ++signalled;
    });
    ::close(tasks);
    for (; signalled > 0; --signalled) {
      while (::sem_timedwait(&parked, &deadline) != 0 && errno == EINTR) {
      }
    }
  }
}

// Writes `text` whole on standard error, with system calls alone.
void say_on_stderr(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Removes `name` below the folder `at` and all it holds, with system calls
// alone.
void remove_tree(int at, const char* name, int depth) {
  if (::unlinkat(at, name, 0) == 0 || errno != EISDIR) return;
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && depth < 64) {
    // Removing names while reading the folder may pass some over: read it
    // again until nothing is left.
    for (bool any = true; any;) {
      any = false;
      ::lseek(fd, 0, SEEK_SET);
      each_name(fd, [&](const char* inner) {
        any = true;
        remove_tree(fd, inner, depth + 1);
      });
    }
  }
  if (fd >= 0) ::close(fd);
  ::unlinkat(at, name, AT_REMOVEDIR);
}

}  // namespace

// Clears up after `signal` and says what it left.
void InterruptGuard::interrupted(int signal) {
  const finish::HeldStaging held = finish::hold_live_staging();
  const util::HeldMade made = util::hold_made_folders();
  // What a program of ours writes in the folders removed below stops first.
  util::stop_processes(signal, kGraceSeconds);
  // A batch can be stopped while staging one robot after others were moved
  // into place: what was moved is written, whatever staging was cleared.
  const std::string line = (line_ ? line_(signal) : interrupted_line(signal, held.moved > 0)) + "\n";
  // Said once every other thread is stopped, so that nothing a worker says
  // comes after it; on standard error by system calls alone, as what runs
  // then may take no lock a stopped thread may hold. Another stream is told
  // before, as it always was.
  const bool direct = &err_ == &std::cerr || &err_ == &std::clog;
  if (!direct) err_ << line;
  err_.flush();
  park_other_threads();
  if (direct) say_on_stderr(line);
  for (const auto& folder : held.folders) remove_tree(AT_FDCWD, folder.c_str(), 0);
  if (!work_folder_.empty()) remove_tree(AT_FDCWD, work_folder_.c_str(), 0);
  // What the run kept only while it ran (a lock it would have removed on
  // release) goes first; then a folder made for the output goes only while
  // it holds nothing: what was moved into it, or finished there, stays.
  for (const auto& file : made.files) ::unlink(file.c_str());
  for (const auto& folder : made.folders) ::rmdir(folder.c_str());
}

InterruptGuard::InterruptGuard(std::ostream& err) : InterruptGuard(err, nullptr, {}) {}

InterruptGuard::InterruptGuard(std::ostream& err, std::function<std::string(int signal)> line,
                               std::filesystem::path work_folder)
    : err_(err), line_(std::move(line)), work_folder_(std::move(work_folder)) {
  sigemptyset(&set_);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, kDone}) sigaddset(&set_, signal);
  ::pthread_sigmask(SIG_BLOCK, &set_, &previous_);
  waiter_ = std::thread([this] {
    int signal = 0;
    if (sigwait(&set_, &signal) != 0 || signal == kDone) return;
    interrupted(signal);
    die_of(signal);
  });
}

InterruptGuard::~InterruptGuard() {
  ::pthread_kill(waiter_.native_handle(), kDone);
  waiter_.join();
  // A stop signal that came with the end still ends the process of it.
  const timespec none{0, 0};
  for (int signal; (signal = sigtimedwait(&set_, nullptr, &none)) > 0;) {
    if (signal == kDone) continue;
    interrupted(signal);
    die_of(signal);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace vantorel::cli
