#pragma once
// The release gate's execution backend: whether a tool can run here,
// whether live simulation can be launched, and running one command to
// completion. The gate reaches colcon (and later ros2 and the simulator)
// only through an Executor, so its staging and repair logic runs unchanged
// over a scripted backend in tests and over a richer live backend.
//
// Exit statuses every backend keeps: a command out of time reports 124 with
// "timed out after <seconds>s", one that cannot start 127 with the
// operating system's error text, one ended by a signal minus the signal
// number; any other status is passed on, never raised.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::ros2::verify {

inline constexpr double kDefaultRunTimeoutS = 300.0;

struct ExecResult {
  int returncode = 0;
  std::string stdout_text = "";  // everything the command wrote to standard output
  std::string stderr_text = "";  // its standard error, or the backend's own message (time-out, start failure)

  bool ok() const { return returncode == 0; }
  // Standard output, one line feed (always), standard error.
  std::string combined_output() const { return stdout_text + "\n" + stderr_text; }
  bool operator==(const ExecResult&) const = default;
};

// Entries laid over this process's environment for one command.
using EnvOverlay = std::map<std::string, std::string>;

class Executor {
 public:
  virtual ~Executor() = default;
  // True when `tool` ("colcon", "ros2", "gz") can run here.
  virtual bool available(const std::string& tool) = 0;
  // True when this backend can spawn a live ROS 2/Gazebo process.
  virtual bool can_launch() = 0;
  // Runs `cmd` in `cwd`; a failed command is a result, never an error.
  virtual ExecResult run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd,
                         double timeout_s = kDefaultRunTimeoutS,
                         const std::optional<EnvOverlay>& env = std::nullopt) = 0;
};

// Commands as child processes of this host. Each runs directly (no shell)
// in a process group of its own with standard input from /dev/null; its
// output goes through files, so a descendant that keeps the output open
// cannot hold the call past its deadline, and a time-out kills the whole
// group (a build's compilers included), not only the child.
class SubprocessExecutor : public Executor {
 public:
  explicit SubprocessExecutor(bool can_launch_live = false) : can_launch_live_(can_launch_live) {}

  // Looked up as `which` does (PATH, or the path itself when the name holds
  // a "/"); the first answer per name is kept for the life of the instance.
  bool available(const std::string& tool) override;
  bool can_launch() override { return can_launch_live_; }
  // Output is decoded as UTF-8 (malformed bytes become U+FFFD) with line
  // ends normalised. A PATH in `env` is also where the program is looked
  // up. Throws std::invalid_argument for an empty command.
  ExecResult run(const std::vector<std::string>& cmd, const std::filesystem::path& cwd,
                 double timeout_s = kDefaultRunTimeoutS,
                 const std::optional<EnvOverlay>& env = std::nullopt) override;

 private:
  bool can_launch_live_ = false;
  std::map<std::string, bool> availability_cache_;
};

// The executable `which` finds for `tool` on `search_path` (this process's
// PATH when absent), or `tool` itself when it holds a "/"; nullopt when none.
std::optional<std::filesystem::path> find_program(const std::string& tool,
                                                  const std::optional<std::string>& search_path = std::nullopt);

}  // namespace vantorel::ros2::verify
