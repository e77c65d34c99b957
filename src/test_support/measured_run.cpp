/*
 * Spawns a child with its output sent to files, waits for that one process and reads the files
 * back afterwards. With files in place of pipes, the parent need not drain output while it waits.
 */
#include "test_support/measured_run.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "vantorel/util/child_process.h"
#include "vantorel/util/files.h"

namespace vantorel::test_support {

MeasuredRun run_measured(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd) {
  util::SpawnOptions options;
  options.program = util::program_beside_library(program.c_str(), "VANTOREL_MEASURED_PROGRAM");
  options.args = args;
  options.working_dir = cwd;
  options.stdout_file = cwd / "measured_out.txt";
  options.stderr_file = cwd / "measured_err.txt";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = util::spawn_process(options);
  int status = 0;
  rusage usage{};
  // A signal caught by the parent can interrupt the wait, which is then repeated. The usage
  // belongs to this pid, so other children of the parent do not count.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  MeasuredRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = util::exit_code(status);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  run.out = util::read_text_file(options.stdout_file);
  run.err = util::read_text_file(options.stderr_file);
  return run;
}

std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0;
  std::size_t start = 0;
  // The bound is inclusive so that an empty text still takes one round. For "ab", a newline and
  // "cde" the rounds measure 2 and 3, then start is 7, past the size of 6.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  return longest;
}

}  // namespace vantorel::test_support
