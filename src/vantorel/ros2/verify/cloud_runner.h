#pragma once
// The release gate in a container, for a machine without ROS 2 or a
// simulator: the local docker tool builds (or reuses) one image per ROS 2
// distribution from docker/ros2-gate-runner/Dockerfile.<distro>, runs it on
// the workspace, the plan and an output folder, and reads back the verdict
// the container writes, so callers get the same verdict the native gate
// gives. Docker's output is neither shown nor logged.
//
// Safety, beyond the plain recipe: the build, install and log folders are
// deleted only in a folder that is a colcon workspace (src/ holding a
// package.xml); each container has a unique name and is removed when the run
// times out (a killed client would leave it writing on); the container gets
// no extra capabilities; paths holding ":" are refused (docker would split
// the mount there); the verdict is read back only as a plain, size-capped
// file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantorel/errors.h"
#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/schema/verdict.h"

namespace vantorel::ros2::verify {

VANTOREL_DECLARE_ERROR(DockerRunnerError, "docker_runner_unavailable", 503);

// A docker command ran past its time limit (and was killed).
struct DockerTimeoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr double kDockerRunTimeoutS = 900.0;
inline constexpr double kDockerProbeTimeoutS = 15.0;
inline constexpr double kDockerBuildTimeoutS = 1800.0;
// Largest verdict file read back from a container.
inline constexpr std::uintmax_t kMaxVerdictBytes = std::uintmax_t{16} << 20;
// Longest tail of docker's output carried into a message.
inline constexpr std::size_t kDockerTailChars = 2000;

// docker/ros2-gate-runner of the source tree this library was built from.
std::filesystem::path default_dockerfile_dir();

// A finished docker command.
struct DockerOutput {
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
};

struct DockerGateRunner {
  std::filesystem::path dockerfile_dir = default_dockerfile_dir();
  std::string image_tag_prefix = "vantorel-ros2-gate";
  // Limit of one container run, seconds.
  double run_timeout_s = kDockerRunTimeoutS;

  // "docker info" answers within 15 s with status 0.
  bool available() const;
  // The distro's Dockerfile; DockerRunnerError when it is not a file.
  std::filesystem::path require_dockerfile(const std::string& distro) const;
  // "<prefix>:<distro>".
  std::string image_tag(const std::string& distro) const;
  // The tag of an image for `distro`, built when missing or when `rebuild`
  // (the Dockerfile must exist first). Throws DockerRunnerError,
  // DockerTimeoutError, std::runtime_error (docker cannot start).
  std::string ensure_image(const std::string& distro, bool rebuild = false) const;
  // The gate run in a throw-away container on `ws_dir` (`distro` empty or
  // absent: the plan's). A failing gate is a verdict; a container that
  // writes none gives a failing "static" check saying so. Throws as
  // ensure_image, DockerRunnerError for a folder that is no colcon
  // workspace, and what reading the written verdict throws.
  schema::VerdictReport run_gate_in_container(const std::filesystem::path& ws_dir, const schema::StackPlan& plan,
                                              const std::optional<std::string>& distro = std::nullopt,
                                              bool rebuild = false) const;
};

// One docker command: no shell, both streams captured, `timeout_s` bound.
// Throws DockerTimeoutError past it and std::runtime_error when docker cannot
// start.
DockerOutput run_docker(const std::vector<std::string>& args, double timeout_s);

// The last kDockerTailChars characters of `text` (whole when shorter),
// never cutting a UTF-8 sequence.
std::string output_tail(const std::string& text);

}  // namespace vantorel::ros2::verify
