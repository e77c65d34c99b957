// Process plumbing for kernel children: fork under the kernel lock, a
// length-prefixed result over a pipe, and a parent that reads with a
// deadline, reaps the child and names how it ended.

#include "vantorel/ingest/step/isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "vantorel/ingest/step/kernel_detail.h"

namespace vantorel::ingest::step::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Set only in the child, which is single-threaded after fork.
bool g_in_kernel_child = false;

// Exit codes of a child that could not finish normally.
constexpr int EXIT_WORK_THREW = 3;
constexpr int EXIT_WRITE_FAILED = 4;

[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A crash in the child must end it by its signal, not run handlers the host
// installed (crash reporters, an interpreter's fault handler) in a process
// that only shares their memory image.
void restore_default_fault_handlers() {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE}) std::signal(sig, SIG_DFL);
}

[[noreturn]] void child_main(int fd, const std::function<std::string()>& work) {
  g_in_kernel_child = true;
  restore_default_fault_handlers();
  std::string payload;
  try {
    payload = work();
  } catch (...) {
    ::_exit(EXIT_WORK_THREW);
  }
  const std::uint64_t size = payload.size();
  char header[sizeof size];
  std::memcpy(header, &size, sizeof size);
  if (!write_all(fd, header, sizeof header) || !write_all(fd, payload.data(), payload.size())) {
    ::_exit(EXIT_WRITE_FAILED);
  }
  ::_exit(0);
}

struct Spawned {
  pid_t pid;
  int read_fd;
};

Spawned spawn(const std::function<std::string()>& work) {
  // The pipe is made, the child forked and the parent's write end closed
  // all under the lock: another loader forking meanwhile would otherwise
  // inherit this write end and hold back our end-of-file until it exits.
  auto lock = lock_kernel();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int saved = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = saved;
    throw_errno("fork");
  }
  if (pid == 0) {
    ::close(fds[0]);
    child_main(fds[1], work);
  }
  ::close(fds[1]);
  return Spawned{pid, fds[0]};
}

// Everything the child writes until it closes the pipe, or false when the
// deadline passes first.
bool read_until_eof(int fd, Clock::time_point deadline, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw_errno("read");
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno("waitpid");
  }
  return status;
}

std::string describe_end(int status) {
  if (WIFSIGNALED(status)) return "crashed: signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  return "ended with wait status " + std::to_string(status);
}

std::string timeout_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms % 1000 == 0) return "timed out after " + std::to_string(ms / 1000) + " s";
  return "timed out after " + std::to_string(ms) + " ms";
}

// Strips the length header; false when the child's output is incomplete.
bool unframe(std::string& bytes) {
  std::uint64_t size = 0;
  if (bytes.size() < sizeof size) return false;
  std::memcpy(&size, bytes.data(), sizeof size);
  if (bytes.size() - sizeof size != size) return false;
  bytes.erase(0, sizeof size);
  return true;
}

}  // namespace

bool in_kernel_child() { return g_in_kernel_child; }

std::string run_in_kernel_child(const std::function<std::string()>& work, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const Spawned child = spawn(work);
  std::string bytes;
  bool finished = false;
  try {
    finished = read_until_eof(child.read_fd, deadline, bytes);
  } catch (...) {
    ::close(child.read_fd);
    ::kill(child.pid, SIGKILL);
    reap(child.pid);
    throw;
  }
  ::close(child.read_fd);
  if (!finished) ::kill(child.pid, SIGKILL);
  const int status = reap(child.pid);
  if (!finished) throw ChildFailure(timeout_text(timeout));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw ChildFailure(describe_end(status));
  if (!unframe(bytes)) throw ChildFailure("incomplete result");
  return bytes;
}

}  // namespace vantorel::ingest::step::detail
