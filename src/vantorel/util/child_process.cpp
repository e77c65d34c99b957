#include "vantorel/util/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "vantorel/util/env.h"
#include "vantorel/util/package_data.h"

namespace vantorel::util {
namespace {

// Closes the descriptors it holds when it goes.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (int fd : fds) ::close(fd);
  }
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnObjects {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnObjects() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnObjects() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

std::uint64_t parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

void limit(int resource, rlim_t value) {
  const rlimit bound{value, value};
  ::setrlimit(resource, &bound);
}

}  // namespace

pid_t spawn_process(const SpawnOptions& options) {
  int highest = 2;
  for (const auto& [from, to] : options.descriptors) highest = std::max(highest, to);
  // Every handed-over descriptor is first copied above every number the
  // child uses, so that placing one cannot overwrite another still to be
  // placed (and so that a descriptor placed at its own number loses
  // close-on-exec like the others).
  Descriptors copies;
  for (const auto& [from, to] : options.descriptors) {
    const int copy = ::fcntl(from, F_DUPFD_CLOEXEC, highest + 1);
    if (copy < 0) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot hand a descriptor to " + options.program.filename().string());
    }
    copies.fds.push_back(copy);
  }
  SpawnObjects spawn;
  const auto output = [](const std::filesystem::path& file) {
    return file.empty() ? std::string("/dev/null") : file.string();
  };
  const std::string out_file = output(options.stdout_file);
  const std::string err_file = output(options.stderr_file);
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&spawn.actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&spawn.actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_dir->c_str());
  std::vector<bool> placed(static_cast<std::size_t>(highest) + 1, false);
  for (std::size_t i = 0; i < options.descriptors.size(); ++i) {
    const int to = options.descriptors[i].second;
    posix_spawn_file_actions_adddup2(&spawn.actions, copies.fds[i], to);
    placed[static_cast<std::size_t>(to)] = true;
  }
  // Nothing else reaches the child: numbers below the highest one placed are
  // closed one by one (closing one that is not open is no error), the rest at
  // once.
  for (int fd = 3; fd <= highest; ++fd) {
    if (!placed[static_cast<std::size_t>(fd)]) posix_spawn_file_actions_addclose(&spawn.actions, fd);
  }
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, highest + 1);

  // The child starts with no blocked signals and default crash handling,
  // whatever the host process set up for itself.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXFSZ, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&spawn.attributes, flags);

  const std::string program = options.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::vector<std::string> environment = options.environment ? *options.environment : environment_with({});
  std::vector<char*> envp;
  for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const bool on_path = options.search_path && program.find('/') == std::string::npos;
  const int error =
      on_path ? ::posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp.data())
              : ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), envp.data());
  if (error != 0) {
    throw std::system_error(error, std::generic_category(), "cannot start " + options.program.filename().string());
  }
  return pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return status;
  }
  return status;
}

std::optional<int> try_reap(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done == 0) return std::nullopt;
    // Not our child (any more): nothing is left to wait for.
    if (errno != EINTR) return status;
  }
}

int exit_code(int wait_status) {
  if (WIFSIGNALED(wait_status)) return -WTERMSIG(wait_status);
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return wait_status;
}

std::string describe_end(int wait_status) {
  if (WIFSIGNALED(wait_status)) return "crashed: signal " + std::to_string(WTERMSIG(wait_status));
  if (WIFEXITED(wait_status)) return "exited with code " + std::to_string(WEXITSTATUS(wait_status));
  return "ended with wait status " + std::to_string(wait_status);
}

std::string describe_worker_end(int wait_status) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == WORKER_EXIT_NOT_CALLERS_CHILD) {
    return "ended at start-up: it was not started as this process's own child (a program that runs it without "
           "exec, such as a wrapper script, stands between them), so it could not tell whether its caller was still "
           "there";
  }
  return describe_end(wait_status);
}

void end_children() {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid = 0; list >> pid;) children.push_back(pid);
  }
  for (pid_t pid : children) {
    // A child that leads its own process group (an isolated conversion) has
    // started helpers of its own there; killing the child alone would leave
    // them running after it, reparented to nobody we wait for.
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  for (pid_t pid : children) reap(pid);
}

std::filesystem::path program_beside_library(const char* name, const char* variable) {
  if (const std::optional<std::string> set = get_env(variable); set && !set->empty()) return *set;
  const std::optional<std::filesystem::path>& library = library_file();
  return library ? library->parent_path() / name : std::filesystem::path(name);
}

std::vector<std::string> confinement_args(const WorkerConfinement& confinement) {
  std::vector<std::string> args = {"--parent", std::to_string(::getpid())};
  if (confinement.memory_mb > 0) {
    args.insert(args.end(), {"--memory-mb", std::to_string(confinement.memory_mb)});
  }
  if (confinement.file_size_mb > 0) {
    args.insert(args.end(), {"--file-size-mb", std::to_string(confinement.file_size_mb)});
  }
  if (confinement.parent_death == WorkerConfinement::ParentDeath::Signal) args.emplace_back("--parent-death-signal");
  return args;
}

WorkerConfinement confine_worker(int argc, char** argv) {
  WorkerConfinement confinement;
  pid_t parent = ::getppid();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const std::string_view value = i + 1 < argc ? std::string_view(argv[i + 1]) : std::string_view();
    if (arg == "--memory-mb") confinement.memory_mb = parse_count(value);
    if (arg == "--file-size-mb") confinement.file_size_mb = parse_count(value);
    if (arg == "--parent" && parse_count(value) > 0) parent = static_cast<pid_t>(parse_count(value));
    if (arg == "--parent-death-signal") confinement.parent_death = WorkerConfinement::ParentDeath::Signal;
  }
  limit(RLIMIT_CORE, 0);
  if (confinement.memory_mb > 0) limit(RLIMIT_AS, static_cast<rlim_t>(confinement.memory_mb) << 20);
  if (confinement.file_size_mb > 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    limit(RLIMIT_FSIZE, static_cast<rlim_t>(confinement.file_size_mb) << 20);
  }
  if (confinement.parent_death == WorkerConfinement::ParentDeath::Signal) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  } else {
    std::thread([parent] {
      for (;;) {
        ::sleep(1);
        if (::getppid() != parent) ::_exit(0);
      }
    }).detach();
  }
  // The caller went before the signal was armed (the worker is an orphan),
  // or it is not the worker's parent at all: either way the worker cannot
  // watch it, and its status says why it ended.
  if (::getppid() != parent) ::_exit(WORKER_EXIT_NOT_CALLERS_CHILD);
  return confinement;
}

}  // namespace vantorel::util
