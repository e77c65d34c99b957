#include "test_support/cli_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vantorel/util/child_process.h"
#include "vantorel/util/crash_point.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json.h"
#include "vantorel/util/pytext.h"

namespace vantorel::test_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ChildRun run_cli(const std::vector<std::string>& args, const fs::path& cwd, const std::string& crash_point,
                 std::optional<std::chrono::milliseconds> kill_after) {
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_CLI_PROGRAM");
  options.args = args;
  options.environment = util::environment_with({{util::CRASH_POINT_VARIABLE, crash_point}});
  options.own_process_group = true;
  options.working_dir = cwd;
  options.stderr_file = cwd / "err.txt";
  const pid_t pid = util::spawn_process(options);
  if (kill_after) {
    // Wait for the child's end or the moment, whichever comes first.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
      pollfd watch{pidfd, POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(kill_after->count()));
      ::close(pidfd);
    } else {
      const auto deadline = Clock::now() + *kill_after;
      while (Clock::now() < deadline && !util::try_reap(pid)) ::poll(nullptr, 0, 1);
    }
    // The child and everything it started (a zombie leader still names
    // its group until it is reaped).
    ::kill(-pid, SIGKILL);
  }
  const int status = util::exit_code(util::reap(pid));
  return {status, util::read_text_file(cwd / "err.txt")};
}

std::vector<fs::path> unparsable_json_files(const fs::path& dir) {
  std::vector<fs::path> bad;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with(".vantorel-") || name == "objects")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !name.ends_with(".json")) continue;
    if (util::json_loads(util::read_text_file(it->path()), false).is_discarded()) bad.push_back(it->path());
  }
  return bad;
}

}  // namespace vantorel::test_support
