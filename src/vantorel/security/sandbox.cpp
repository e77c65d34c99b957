// The parent's side of isolated execution: the request handed over, the
// child started in its own group, its reply drained while waiting for it,
// the budget enforced on the whole group, every child reaped.

#include "vantorel/security/sandbox.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <utility>
#include <vector>

#include "vantorel/security/sandbox_start.h"
#include "vantorel/util/env.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/utf8.h"

namespace vantorel::security {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kWorkerName = "vantorel-convert-worker";
constexpr std::uint64_t kDefaultMemoryMb = 8192;
constexpr std::uint64_t kDefaultFileMb = 4096;
constexpr std::uint64_t kDefaultSpares = 2;
constexpr std::size_t kReadChunk = 1 << 16;

using detail::Fd;

[[noreturn]] void system_failure(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A started child and its group: killed and reaped on every path out, and
// the group signalled only while the child is unreaped, so its id cannot
// have been handed to another process.
class Child {
 public:
  // The process descriptor is asked for through the system call itself: the
  // C library's declaration of it cannot be linked from C++ on every system.
  explicit Child(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (!reaped_) finish();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Registers the child with the calls of its owner; false when they are
  // stopped (the child is then ended like any other on the way out).
  bool enter(IsolatedCalls* calls) {
    if (calls == nullptr) return true;
    if (!calls->enter(pid_)) return false;
    calls_ = calls;
    return true;
  }

  int pidfd() const { return pidfd_.get(); }
  void signal_group(int sig) const { ::kill(-pid_, sig); }

  // Whether the child has ended (it is left unreaped).
  bool ended() const {
    if (pidfd_.get() >= 0) {
      pollfd pfd{pidfd_.get(), POLLIN, 0};
      return ::poll(&pfd, 1, 0) > 0;
    }
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
  }
  // Waits up to `seconds` for the end; true when it ended.
  bool wait_end(double seconds) const {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (!ended()) {
      if (Clock::now() >= deadline) return false;
      pollfd pfd{pidfd_.get(), POLLIN, 0};
      if (pidfd_.get() >= 0) {
        ::poll(&pfd, 1, 50);
      } else {
        ::usleep(10'000);
      }
    }
    return true;
  }
  // Ends whatever is left of the group and reaps the child; its wait status.
  int finish() {
    if (calls_ != nullptr) calls_->leave(pid_);
    calls_ = nullptr;
    signal_group(SIGKILL);
    status_ = util::reap(pid_);
    reaped_ = true;
    return status_;
  }

 private:
  pid_t pid_;
  Fd pidfd_;
  IsolatedCalls* calls_ = nullptr;
  bool reaped_ = false;
  int status_ = 0;
};

enum class Waited { kEnded, kTimedOut, kOverflow };

// Appends what the pipe holds now; false once it reached its end.
bool drain(int fd, std::string& buffer) {
  for (;;) {
    const std::size_t at = buffer.size();
    buffer.resize(at + kReadChunk);
    const ssize_t n = ::read(fd, buffer.data() + at, kReadChunk);
    buffer.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0;  // EAGAIN: open and empty; 0: closed
  }
}

// Waits for the child to end before `deadline`, draining its reply meanwhile.
Waited wait_draining(const Child& child, int reply_fd, std::optional<Clock::time_point> deadline, std::string& buffer) {
  bool reply_open = true;
  for (;;) {
    int wait_ms = 60'000;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    if (child.pidfd() < 0) wait_ms = std::min(wait_ms, 10);
    pollfd fds[2] = {{reply_open ? reply_fd : -1, POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
    if (::poll(fds, 2, wait_ms) < 0 && errno != EINTR) system_failure("poll");
    if (reply_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      reply_open = drain(reply_fd, buffer);
      if (buffer.size() > MAX_ISOLATED_REPLY_BYTES + sizeof(std::uint64_t)) return Waited::kOverflow;
    }
    if (child.ended()) return Waited::kEnded;
    if (deadline && Clock::now() >= *deadline) return Waited::kTimedOut;
  }
}

// The reply, or none when the child did not hand over a whole one.
std::optional<Json> decode_reply(const std::string& buffer) {
  std::uint64_t size = 0;
  if (buffer.size() < sizeof size) return std::nullopt;
  std::memcpy(&size, buffer.data(), sizeof size);
  if (buffer.size() - sizeof size != size) return std::nullopt;
  Json reply = Json::from_cbor(buffer.begin() + sizeof size, buffer.end(), true, false);
  if (reply.is_discarded() || !reply.is_array() || reply.size() != 2 || !reply[0].is_string()) return std::nullopt;
  return reply;
}

[[noreturn]] void throw_child_error(const Json& info) {
  const std::string kind = info.value("kind", std::string("Exception"));
  const std::string message = info.value("message", std::string());
  const std::string trace = info.value("trace", std::string());
  if (info.contains("code") && info["code"].is_string()) {
    throw IsolatedVantorelError(info["code"].get<std::string>(), info.value("http_status", 400), message, kind, trace);
  }
  throw IsolatedCallError("isolated call failed: " + kind + ": " + message, trace);
}

void check_text(const Json& value) {
  if (value.is_string() && !util::is_valid_utf8(value.get_ref<const std::string&>())) {
    throw std::invalid_argument("cannot transfer a value between processes: text that is not UTF-8");
  }
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      if (!util::is_valid_utf8(key)) {
        throw std::invalid_argument("cannot transfer a value between processes: a key that is not UTF-8");
      }
      check_text(item);
    }
  } else if (value.is_array()) {
    for (const Json& item : value) check_text(item);
  }
}

}  // namespace

void IsolatedCalls::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Every registered worker is unreaped (it leaves before its reaping), so
  // its number still names its own group.
  for (const pid_t worker : running_) ::kill(-worker, SIGKILL);
}

bool IsolatedCalls::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool IsolatedCalls::enter(pid_t worker) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  running_.push_back(worker);
  return true;
}

void IsolatedCalls::leave(pid_t worker) {
  std::lock_guard lock(mutex_);
  std::erase(running_, worker);
}

IsolationSettings isolation_settings() {
  IsolationSettings settings;
  settings.program = util::program_beside_library(kWorkerName, "VANTOREL_CONVERT_WORKER");
  settings.confinement.memory_mb = util::env_positive_count("VANTOREL_JOB_MEMORY_MB", kDefaultMemoryMb);
  settings.confinement.file_size_mb = util::env_positive_count("VANTOREL_JOB_FILE_MB", kDefaultFileMb);
  settings.confinement.parent_death = util::WorkerConfinement::ParentDeath::Signal;
  settings.spares = util::env_positive_count("VANTOREL_JOB_SPARES", kDefaultSpares, 0);
  return settings;
}

Json run_isolated(std::string_view entry, const Json& args, const Json& kwargs, double timeout_s,
                  const IsolationSettings& settings, IsolatedCalls* calls) {
  const Json request = {{"entry", std::string(entry)},
                        {"args", args.is_null() ? Json::array() : args},
                        {"kwargs", kwargs.is_null() ? Json::object() : kwargs}};
  check_transferable(request);
  const std::vector<std::uint8_t> request_bytes = Json::to_cbor(request);
  const std::vector<std::string> environment = util::environment_with({});
  if (calls != nullptr && calls->stopped()) throw IsolationStopped();
  std::optional<detail::StartedWorker> spare;
  if (settings.spares > 0) spare = detail::take_spare(settings, environment);
  detail::StartedWorker worker = spare ? std::move(*spare) : detail::start_worker(settings, environment);
  Child child(worker.pid);
  // Stopped since the check above: the worker goes without its call.
  if (!child.enter(calls)) throw IsolationStopped();
  detail::hand_over(worker, request_bytes);
  // The budget counts from the start, the child's own start-up included; a
  // spare started earlier counts from now, when its call was handed over.
  const Clock::time_point started = spare ? Clock::now() : worker.started;
  std::optional<Clock::time_point> deadline;
  // Budgets beyond thirty years are no budget (and would overflow the clock).
  if (std::isfinite(timeout_s) && timeout_s < 1e9) {
    const std::chrono::duration<double> budget(std::max(timeout_s, 0.0));
    deadline = started + std::chrono::duration_cast<Clock::duration>(budget);
  }

  std::string buffer;
  const Waited waited = wait_draining(child, worker.reply.get(), deadline, buffer);
  if (waited == Waited::kTimedOut) {
    child.signal_group(SIGTERM);
    child.wait_end(ISOLATION_GRACE_S);
    child.finish();
    throw SandboxTimeout("call exceeded " + util::format_general(timeout_s) + "s wall-clock budget and was killed");
  }
  if (waited == Waited::kOverflow) {
    const int status = child.finish();
    throw SandboxCrash(util::exit_code(status),
                       "isolated process sent a reply over " + std::to_string(MAX_ISOLATED_REPLY_BYTES >> 20) + " MiB");
  }
  // Ended: what is left of its group goes, then the rest of the reply is
  // taken without waiting (a grandchild may still hold the pipe open).
  child.signal_group(SIGKILL);
  drain(worker.reply.get(), buffer);
  const int status = child.finish();
  const std::optional<Json> reply =
      buffer.size() <= MAX_ISOLATED_REPLY_BYTES + sizeof(std::uint64_t) ? decode_reply(buffer) : std::nullopt;
  if (!reply) {
    if (calls != nullptr && calls->stopped()) throw IsolationStopped();
    // A worker behind a wrapper that does not exec it ends before it reads
    // the call: no crash, and it says so as every other worker does.
    if (WIFEXITED(status) && WEXITSTATUS(status) == util::WORKER_EXIT_NOT_CALLERS_CHILD) {
      throw SandboxCrash(util::exit_code(status), "isolated process " + util::describe_worker_end(status));
    }
    throw SandboxCrash(util::exit_code(status),
                       "isolated process died (exit code " + std::to_string(util::exit_code(status)) + ")");
  }
  if ((*reply)[0] == "ok") return (*reply)[1];
  throw_child_error((*reply)[1]);
}

void start_spares(const IsolationSettings& settings) {
  try {
    detail::want_spares(settings, util::environment_with({}));
  } catch (const std::exception&) {
    // The calls start their own workers and report what stops them.
  }
}

std::string error_kind_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // An error thrown with a nested cause is a wrapper of its own type.
  constexpr std::string_view kNested = "std::_Nested_exception<";
  while (name.starts_with(kNested) && name.ends_with('>')) {
    name = name.substr(kNested.size(), name.size() - kNested.size() - 1);
  }
  name = name.substr(0, name.find('<'));
  const std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string error_trace(const std::exception& error) {
  std::string trace = error_kind_name(error) + ": " + error.what() + "\n";
  try {
    std::rethrow_if_nested(error);
  } catch (const std::exception& cause) {
    trace += "  caused by " + error_trace(cause);
  } catch (...) {
    trace += "  caused by an error of unknown kind\n";
  }
  return trace;
}

void check_transferable(const Json& value) { check_text(value); }

}  // namespace vantorel::security
