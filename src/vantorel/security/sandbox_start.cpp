#include "vantorel/security/sandbox_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantorel::security::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long a spare that is no longer wanted may take to finish its warm-up
// and end on its own.
constexpr std::chrono::seconds kRetireWait{10};

[[noreturn]] void system_failure(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

bool ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Whether the worker said that its warm-up is over.
bool ready(const StartedWorker& worker) {
  pollfd said{worker.go.get(), POLLIN, 0};
  return ::poll(&said, 1, 0) > 0 && (said.revents & POLLIN) != 0;
}

// What a spare was started for; a call takes only a spare of its own kind.
struct SpareKey {
  std::string program;
  std::vector<std::string> confinement;
  std::vector<std::string> environment;
  std::string cwd;
  bool operator==(const SpareKey&) const = default;
};

SpareKey key_of(const IsolationSettings& settings, const std::vector<std::string>& environment) {
  std::error_code error;
  return {settings.program.string(), util::confinement_args(settings.confinement), environment,
          std::filesystem::current_path(error).string()};
}

// The spares of this process and the thread that starts them. Never
// destroyed: the thread runs until the process ends, and with it every
// spare's parent-death signal.
class SpareKeeper {
 public:
  static SpareKeeper& instance() {
    static SpareKeeper* keeper = new SpareKeeper();
    return *keeper;
  }

  // Spares of these settings wanted from now on, before any call.
  void want(const IsolationSettings& settings, const std::vector<std::string>& environment) {
    SpareKey key = key_of(settings, environment);
    std::lock_guard lock(mutex_);
    adopt_after_fork();
    if (key_ == key) return;
    for (StartedWorker& spare : spares_) retiring_.push_back(std::move(spare));
    spares_.clear();
    key_ = std::move(key);
    settings_ = settings;
    changed_.notify_all();
  }

  std::optional<StartedWorker> take(const IsolationSettings& settings, const std::vector<std::string>& environment) {
    const SpareKey key = key_of(settings, environment);
    std::vector<StartedWorker> stale;
    std::optional<StartedWorker> found;
    {
      std::lock_guard lock(mutex_);
      adopt_after_fork();
      std::vector<StartedWorker> kept;
      for (StartedWorker& spare : spares_) {
        const bool usable = key == key_ && !ended(spare.pid);
        // One still warming up is left for a later call: a worker started
        // now serves this one sooner.
        if (usable && !found && ready(spare)) {
          found = std::move(spare);
        } else if (usable) {
          kept.push_back(std::move(spare));
        } else {
          stale.push_back(std::move(spare));
        }
      }
      spares_ = std::move(kept);
      key_ = key;
      settings_ = settings;
      changed_.notify_all();
    }
    if (!stale.empty()) {
      std::lock_guard lock(mutex_);
      for (StartedWorker& worker : stale) retiring_.push_back(std::move(worker));
      changed_.notify_all();
    }
    return found;
  }

 private:
  SpareKeeper() { start_thread(); }

  void start_thread() {
    owner_ = ::getpid();
    std::thread([this] { keep(); }).detach();
  }

  // In a forked copy of the process the spares are the original's and the
  // keeper thread does not exist: forget them, start a thread of our own.
  void adopt_after_fork() {
    if (owner_ == ::getpid()) return;
    spares_.clear();  // closes this copy's descriptors only
    retiring_.clear();
    key_.reset();
    start_thread();
  }

  void keep() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return owner_ == ::getpid() && (!retiring_.empty() || (key_ && spares_.size() < settings_.spares));
      });
      if (!retiring_.empty()) {
        std::vector<StartedWorker> retiring = std::move(retiring_);
        retiring_.clear();
        lock.unlock();
        for (StartedWorker& worker : retiring) retire(worker);
        lock.lock();
        continue;
      }
      const SpareKey key = *key_;
      const IsolationSettings settings = settings_;
      lock.unlock();
      std::optional<StartedWorker> started;
      try {
        started = start_worker(settings, key.environment);
      } catch (const std::exception&) {
        // The calls start their own and report why it fails.
      }
      lock.lock();
      if (!started) {
        key_.reset();
      } else if (key_ == key) {
        spares_.push_back(std::move(*started));
      } else {
        retiring_.push_back(std::move(*started));
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StartedWorker> spares_;
  std::vector<StartedWorker> retiring_;
  std::optional<SpareKey> key_;
  IsolationSettings settings_;
  pid_t owner_ = 0;
};

}  // namespace

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

StartedWorker start_worker(const IsolationSettings& settings, const std::vector<std::string>& environment) {
  StartedWorker worker;
  worker.request = Fd(::memfd_create("vantorel-isolated-request", MFD_CLOEXEC));
  if (worker.request.get() < 0) system_failure("memfd_create");
  int go[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) system_failure("socketpair");
  worker.go = Fd(go[0]);
  const Fd go_child(go[1]);
  int reply[2];
  if (::pipe2(reply, O_CLOEXEC) != 0) system_failure("pipe2");
  worker.reply = Fd(reply[0]);
  const Fd reply_child(reply[1]);
  if (::fcntl(worker.reply.get(), F_SETFL, O_NONBLOCK) != 0) system_failure("fcntl");

  util::SpawnOptions spawn{settings.program,
                           util::confinement_args(settings.confinement),
                           {{worker.request.get(), ISOLATED_REQUEST_FD},
                            {reply_child.get(), ISOLATED_REPLY_FD},
                            {go_child.get(), ISOLATED_GO_FD}},
                           true,
                           environment};
  worker.pid = util::spawn_process(spawn);
  worker.started = Clock::now();
  return worker;
}

bool hand_over(StartedWorker& worker, const std::vector<std::uint8_t>& request) {
  std::size_t done = 0;
  while (done < request.size()) {
    const ssize_t n =
        ::pwrite(worker.request.get(), request.data() + done, request.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) system_failure("writing the isolated request");
    done += static_cast<std::size_t>(n);
  }
  worker.request.reset();
  const char go = 1;
  for (;;) {
    const ssize_t n = ::send(worker.go.get(), &go, 1, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    worker.go.reset();
    return n == 1;
  }
}

void retire(StartedWorker& worker) {
  if (worker.pid <= 0) return;
  worker.request.reset();
  worker.go.reset();
  worker.reply.reset();
  // It ends on its own once its warm-up is over; a worker that does not is
  // killed with its group.
  const auto deadline = Clock::now() + kRetireWait;
  while (!ended(worker.pid) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(-worker.pid, SIGKILL);
  util::reap(worker.pid);
  worker.pid = -1;
}

void want_spares(const IsolationSettings& settings, const std::vector<std::string>& environment) {
  if (settings.spares > 0) SpareKeeper::instance().want(settings, environment);
}

std::optional<StartedWorker> take_spare(const IsolationSettings& settings,
                                        const std::vector<std::string>& environment) {
  return SpareKeeper::instance().take(settings, environment);
}

}  // namespace vantorel::security::detail
