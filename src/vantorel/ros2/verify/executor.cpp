/*
 * Runs one command as a child process and turns what happens to it into an ExecResult. A call
 * checks the working directory, resolves the program through find_program, hands util::run_process
 * a request whose output goes to files in a temporary folder, and then reads those files back as
 * text. Failures to start become status 127 and time-outs 124. The availability cache belongs to
 * `available` alone; `run` looks the program up afresh.
 */
#include "vantorel/ros2/verify/executor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

bool is_executable_file(const fs::path& path) {
  // Directories can carry execute permission too, so access alone would accept them. With the
  // error_code overload a path that cannot be examined counts as false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// "[Errno N] <description>: '<file>'", the operating system's error as
// Python words it.
std::string os_error_text(int error, const std::string& file) {
  return "[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + file + "'";
}

std::string decoded(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return "";
  return util::normalize_newlines(util::to_valid_utf8(util::read_text_file(file)));
}

// Removes the run's output folder on every path out of run().
struct OutputFolder {
  fs::path path = util::make_temp_folder("vantorel-exec-");
  ~OutputFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

std::optional<fs::path> find_program(const std::string& tool, const std::optional<std::string>& search_path) {
  if (tool.empty()) return std::nullopt;
  if (tool.find('/') != std::string::npos) {
    if (is_executable_file(tool)) return fs::path(tool);
    return std::nullopt;
  }
  const std::string path = search_path ? *search_path : util::get_env("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    // Without a further colon find returns npos, which min turns into the end of the string.
    // "/a::/b" yields "/a", the current directory for the empty entry, then "/b"; an empty search
    // path still gets one pass, in the current directory.
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / tool;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

bool SubprocessExecutor::available(const std::string& tool) {
  const auto known = availability_cache_.find(tool);
  if (known != availability_cache_.end()) return known->second;
  const bool found = find_program(tool).has_value();
  availability_cache_.emplace(tool, found);
  return found;
}

ExecResult SubprocessExecutor::run(const std::vector<std::string>& cmd, const fs::path& cwd, double timeout_s,
                                   const std::optional<EnvOverlay>& env) {
  if (cmd.empty()) throw std::invalid_argument("an empty command cannot be run");
  std::error_code ec;
  if (!fs::is_directory(cwd, ec)) {
    const int error = fs::exists(cwd, ec) ? ENOTDIR : ENOENT;
    return {127, "", os_error_text(error, cwd.string())};
  }
  const std::string& program = cmd.front();
  std::optional<std::string> search_path;
  if (env && env->contains("PATH")) search_path = env->at("PATH");
  const auto resolved = find_program(program, search_path);
  if (!resolved) {
    // EACCES needs a name with a "/" that exists. A bare name present on the search path without
    // execute permission reports ENOENT, like an absent one.
    const bool denied = program.find('/') != std::string::npos && fs::exists(program, ec);
    return {127, "", os_error_text(denied ? EACCES : ENOENT, program)};
  }
  // Must outlive both calls of decoded, since its destructor deletes the files they read.
  const OutputFolder out;
  util::ProcessRequest request;
  request.program = *resolved;
  request.args.assign(cmd.begin() + 1, cmd.end());
  if (env) request.env.assign(env->begin(), env->end());
  request.stdout_file = out.path / "stdout";
  request.stderr_file = out.path / "stderr";
  request.working_dir = cwd;
  request.timeout_s = timeout_s;
  util::ProcessOutcome outcome;
  try {
    outcome = util::run_process(request);
  } catch (const std::runtime_error& error) {
    // Found and executable, yet the system refused to start it (a file
    // that is no program, a missing interpreter line's target).
    return {127, "", error.what()};
  }
  ExecResult result;
  result.stdout_text = decoded(request.stdout_file);
  if (outcome.timed_out) {
    result.returncode = 124;
    result.stderr_text = "timed out after " + util::float_repr(timeout_s) + "s";
    return result;
  }
  result.stderr_text = decoded(request.stderr_file);
  // Signal 9 gives -9, exit 3 gives 3, and an outcome holding neither gives -1, which ok() counts
  // as failure.
  result.returncode = outcome.signal ? -*outcome.signal : outcome.exit_code.value_or(-1);
  return result;
}

}  // namespace vantorel::ros2::verify
