#include "vantorel/util/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "vantorel/util/env.h"

namespace vantorel::util {
namespace {

using Clock = std::chrono::steady_clock;

// Owns the spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void redirect(SpawnSetup& setup, int fd, const std::filesystem::path& file) {
  const std::string target = file.empty() ? std::string("/dev/null") : file.string();
  const int flags = fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
  posix_spawn_file_actions_addopen(&setup.actions, fd, target.c_str(), flags, 0644);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string ProcessOutcome::describe() const {
  if (timed_out) return "timed out after " + std::to_string(static_cast<long long>(seconds + 0.5)) + " s";
  if (signal) return "signal " + std::to_string(*signal);
  return "exit " + std::to_string(exit_code.value_or(-1));
}

ProcessOutcome run_process(const ProcessRequest& request) {
  for (const auto& file : {request.stdout_file, request.stderr_file}) {
    // Opened here first so that a bad output path is our error, not the child's.
    if (file.empty()) continue;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    ::close(fd);
  }
  SpawnSetup setup;
  redirect(setup, 0, "/dev/null");
  redirect(setup, 1, request.stdout_file);
  redirect(setup, 2, request.stderr_file);
  if (request.working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir->c_str());
  // Its own group, so a time-out ends everything it started; no blocked
  // signals and default handling, whatever this process set up.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_text{request.program.string()};
  argv_text.insert(argv_text.end(), request.args.begin(), request.args.end());
  std::vector<std::string> env_text = environment_with(request.env);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);

  const auto start = Clock::now();
  pid_t pid = -1;
  const bool on_path = request.program.string().find('/') == std::string::npos;
  const int error = on_path ? ::posix_spawnp(&pid, argv_text.front().c_str(), &setup.actions, &setup.attributes,
                                             argv.data(), envp.data())
                            : ::posix_spawn(&pid, argv_text.front().c_str(), &setup.actions, &setup.attributes,
                                            argv.data(), envp.data());
  if (error != 0) {
    throw std::runtime_error("cannot start " + request.program.string() + ": " + std::strerror(error));
  }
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

}  // namespace vantorel::util
