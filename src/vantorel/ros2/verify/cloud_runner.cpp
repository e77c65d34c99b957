/*
 * Runs the release gate inside a Docker container and brings its verdict back as a VerdictReport.
 * run_gate_in_container checks the Dockerfile and the workspace, has ensure_image find or build
 * the image, mounts the workspace, the plan and an output folder, and reads the verdict file from
 * that folder. All docker commands go through run_docker, which throws on a time-out and otherwise
 * hands back exit code and output for the caller to judge. Set-up errors and time-outs are thrown,
 * while a run that ends without a usable verdict file becomes a failed report.
 */
#include "vantorel/ros2/verify/cloud_runner.h"

#include <unistd.h>

#include <random>

#include "vantorel/util/files.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/subprocess.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// Removes a folder when the call that made it ends, however it ends.
struct TempFolder {
  fs::path path = util::make_temp_folder("vantorel-gate-");
  ~TempFolder() {
    // With an error_code remove_all reports file system errors without throwing; an exception
    // leaving a destructor would end the program. Keep objects of this type as plain locals: a
    // copy would remove the folder while the first still uses it.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Looks for a package.xml below src, stopping at the first. Depth 0 is src itself, so
// src/a/b/c/package.xml at depth 3 still counts and one folder deeper does not; the limit keeps
// the walk short in large trees. A file system error while walking ends the search with false.
bool is_colcon_workspace(const fs::path& ws) {
  std::error_code ec;
  if (!fs::is_directory(ws / "src", ec)) return false;
  for (fs::recursive_directory_iterator it(ws / "src", fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it.depth() > 3) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().filename() == "package.xml" && it->is_regular_file(ec)) return true;
  }
  return false;
}

// Docker splits a -v value at ":", so such a path would mount elsewhere or
// with options of its own.
void refuse_colon(const fs::path& path) {
  if (path.string().find(':') != std::string::npos) {
    throw DockerRunnerError("a path holding ':' cannot be mounted into the gate container: " + path.string());
  }
}

// The name is chosen before the start so that a run that times out can be removed by it. Process
// id and random number keep runs side by side apart.
std::string container_name() {
  std::random_device entropy;
  return "vantorel-gate-" + std::to_string(::getpid()) + "-" + std::to_string(entropy() % 100000000u);
}

}  // namespace

fs::path default_dockerfile_dir() { return fs::path(VANTOREL_SOURCE_DIR) / "docker" / "ros2-gate-runner"; }

std::string output_tail(const std::string& text) {
  // A text has at least as many bytes as characters, so one that fits by bytes fits by characters
  // too.
  if (text.size() <= kDockerTailChars) return text;
  // Count characters, not bytes, from the end.
  std::size_t start = text.size();
  for (std::size_t chars = 0; start > 0 && chars < kDockerTailChars;) {
    --start;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The loop can therefore
    // reach its limit on a first byte only, and the tail does not begin inside a character: with a
    // limit of 1, an "a" followed by a two-byte letter gives both bytes of that letter.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++chars;
  }
  return text.substr(start);
}

DockerOutput run_docker(const std::vector<std::string>& args, double timeout_s) {
  TempFolder tmp;
  const auto outcome = util::run_process({.program = "docker",
                                          .args = args,
                                          .stdout_file = tmp.path / "out",
                                          .stderr_file = tmp.path / "err",
                                          .timeout_s = timeout_s});
  if (outcome.timed_out) {
    throw DockerTimeoutError("docker " + (args.empty() ? std::string() : args.front()) + " " + outcome.describe());
  }
  // A process ended by a signal gives the negative signal number, -9 for signal 9, so it differs
  // from any exit code. The texts are read here, before tmp goes and takes the files along.
  return DockerOutput{.returncode = outcome.exit_code ? *outcome.exit_code : -outcome.signal.value_or(0),
                      .stdout_text = util::read_text_file(tmp.path / "out"),
                      .stderr_text = util::read_text_file(tmp.path / "err")};
}

// Any failure to ask, such as docker not being installed or not answering in time, counts as not
// available instead of reaching the caller.
bool DockerGateRunner::available() const {
  try {
    return run_docker({"info"}, kDockerProbeTimeoutS).returncode == 0;
  } catch (const std::exception&) {
    return false;
  }
}

fs::path DockerGateRunner::require_dockerfile(const std::string& distro) const {
  const fs::path dockerfile = dockerfile_dir / ("Dockerfile." + distro);
  std::error_code ec;
  if (!fs::is_regular_file(dockerfile, ec)) {
    throw DockerRunnerError("no Dockerfile for distro=" + util::py_repr_str(distro) + " at " + dockerfile.string());
  }
  return dockerfile;
}

std::string DockerGateRunner::image_tag(const std::string& distro) const { return image_tag_prefix + ":" + distro; }

std::string DockerGateRunner::ensure_image(const std::string& distro, bool rebuild) const {
  const std::string tag = image_tag(distro);
  const fs::path dockerfile = require_dockerfile(distro);
  // An image that already carries the tag is used as it is, so a changed Dockerfile takes effect
  // only with rebuild or after the image is removed.
  if (!rebuild && run_docker({"image", "inspect", tag}, kDockerProbeTimeoutS).returncode == 0) return tag;
  // The build context is two levels above the Dockerfile folder; for the default folder that is
  // the source root. A custom dockerfile_dir has to sit just as deep for paths inside the
  // Dockerfile to resolve.
  const fs::path context = dockerfile_dir.parent_path().parent_path();
  const DockerOutput build =
      run_docker({"build", "-f", dockerfile.string(), "-t", tag, context.string()}, kDockerBuildTimeoutS);
  if (build.returncode != 0) {
    throw DockerRunnerError("docker build failed for " + tag + ": " + output_tail(build.stderr_text));
  }
  return tag;
}

schema::VerdictReport DockerGateRunner::run_gate_in_container(const fs::path& ws_dir, const schema::StackPlan& plan,
                                                              const std::optional<std::string>& distro,
                                                              bool rebuild) const {
  const std::string chosen = distro && !distro->empty() ? *distro : plan.distro;
  // The Dockerfile is asked about first, then the folder, both before any
  // docker command, so a wrong distribution or folder loses nothing.
  require_dockerfile(chosen);
  // Links and ".." are resolved first, so the checks below and the mount all see the same full
  // path.
  const fs::path workspace = fs::weakly_canonical(fs::absolute(ws_dir));
  if (!is_colcon_workspace(workspace)) {
    throw DockerRunnerError("not a colcon workspace (no src/ holding a package.xml): " + workspace.string());
  }
  refuse_colon(workspace);
  const std::string tag = ensure_image(chosen, rebuild);
  // A CMake cache holds absolute paths, and in the container the workspace sits at /workspace, so
  // results of a build on the host would not fit. This deletes them from the caller's workspace;
  // errors are ignored.
  for (const char* folder : {"build", "install", "log"}) {
    std::error_code ec;
    fs::remove_all(workspace / folder, ec);
  }
  TempFolder tmp;
  refuse_colon(tmp.path);
  Json plan_json;
  to_json(plan_json, plan);
  util::write_text_file(tmp.path / "plan.json", util::json_dumps(plan_json));
  const std::string name = container_name();
  // Everything after the tag goes to the container. Its last argument, /out/verdict.json, is
  // verdict.json in the temporary folder on the host, which therefore has to outlive the run.
  const std::vector<std::string> args = {"run",
                                         "--rm",
                                         "--name",
                                         name,
                                         "-e",
                                         "GATE_UID=" + std::to_string(::getuid()),
                                         "-e",
                                         "GATE_GID=" + std::to_string(::getgid()),
                                         "-e",
                                         "HOME=/tmp",
                                         "--shm-size",
                                         "1g",
                                         "-v",
                                         workspace.string() + ":/workspace",
                                         "-v",
                                         (tmp.path / "plan.json").string() + ":/plan.json:ro",
                                         "-v",
                                         tmp.path.string() + ":/out",
                                         tag,
                                         "/workspace",
                                         "/plan.json",
                                         "/out/verdict.json"};
  DockerOutput ran;
  try {
    ran = run_docker(args, run_timeout_s);
  } catch (const DockerTimeoutError&) {
    // The killed client leaves the container running on the workspace.
    try {
      run_docker({"rm", "-f", name}, kDockerProbeTimeoutS);
    } catch (const std::exception&) {
      // the time-out is the error to report
    }
    // Rethrows the time-out whether or not the removal worked.
    throw;
  }
  // The container runs the workspace's own build code: its verdict counts
  // only as a plain file (a link could point at any host file) of a
  // verdict's size.
  const fs::path written = tmp.path / "verdict.json";
  std::error_code ec;
  const auto status = fs::symlink_status(written, ec);
  // symlink_status looks at the entry itself and does not follow a link. The exit code plays no
  // part here: a container that ends with an error but wrote a verdict still has that verdict
  // returned.
  if (!ec && status.type() == fs::file_type::regular && fs::file_size(written, ec) <= kMaxVerdictBytes && !ec) {
    schema::VerdictReport verdict;
    from_json(util::json_loads(util::read_file_range(written, 0, kMaxVerdictBytes)), verdict);
    return verdict;
  }
  // Standard output stands in when standard error is empty, so the message carries whatever the
  // container said.
  const std::string& said = ran.stderr_text.empty() ? ran.stdout_text : ran.stderr_text;
  schema::VerdictReport verdict{.robot_name = plan.robot_name};
  // A single failed check makes this an ordinary failing report, so callers handle it like any
  // other blocked gate.
  verdict.checks.push_back(schema::GateCheck{
      .stage = "static",
      .passed = false,
      .taxonomy_class = "missing dep/plugin",
      .message = "docker run produced no verdict (exit " + std::to_string(ran.returncode) + "): " + output_tail(said)});
  return verdict;
}

}  // namespace vantorel::ros2::verify
