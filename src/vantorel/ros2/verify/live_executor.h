#pragma once
// The live backend of the release gate: an executor that can start a
// generated workspace's bringup.launch.py, watch the running ROS 2 graph and
// tear it down again, returning everything it saw in one LiveBringupResult.
//
// One run, in order: a ROS 2 domain of its own (drawn from 1 to 232 unless
// the executor pins one) given to every child of the run; the launch, as
// `bash -lc 'source <ws>/install/setup.bash && exec ros2 launch <pkg>
// bringup.launch.py <args>'`, leading a process group of its own, its
// merged output drained line by line by one detached thread (a line ends at
// LF, CR or CR LF; malformed UTF-8 becomes U+FFFD); the settle
// wait; `ros2 node list` and `ros2 control list_controllers`; a
// `ros2 bag record -a` into <ws>/verify_artifacts/mission_bag when nothing
// is there yet; one run of the observer program (python3 live_observer.py
// --duration --out), whose observation file fills the graph evidence; then
// the recorder and the launch are stopped, each with SIGINT to its whole
// group, SIGKILL after the grace time. No outcome of a child raises: a
// launch that dies while settling, a failing listing, a missing or broken
// observation file are all reported in the result.
//
// Every inserted word of a shell command text goes through
// util::shell_quote. The workspace path is made absolute before it enters a
// command, so a relative path given by a user reaches the workspace's own
// setup file although the shell runs inside the workspace.
//
// Children are started with util::spawn_process (never a fork of this
// process); the listings and the observer run through the inherited
// Executor::run, so a test can script them by overriding it.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/ros2/verify/executor.h"
#include "vantorel/ros2/verify/live_record.h"

namespace vantorel::ros2::verify {

// Bounds, both inclusive, of a drawn domain id; 0 (ROS 2's default domain)
// is never drawn.
inline constexpr int kRosDomainIdLow = 1;
inline constexpr int kRosDomainIdHigh = 232;

inline constexpr double kDefaultSettleTimeS = 10.0;
inline constexpr double kDefaultObserveTimeS = 6.0;
inline constexpr double kTerminateGraceS = 8.0;
inline constexpr double kKillWaitS = 5.0;

// The waits of a live run other than settle and observe times. The defaults
// are the live run's own; tests shorten them.
struct LiveTimings {
  double settle_poll_s = 0.5;       // how often the settle wait looks at the launch
  double listing_timeout_s = 10.0;  // each of the node and controller listings
  double observer_margin_s = 20.0;  // the observer's bound beyond the observe time
  double terminate_grace_s = kTerminateGraceS;  // SIGINT to SIGKILL, launch and recorder
  double kill_wait_s = kKillWaitS;  // wait after SIGKILL
  double drain_wait_s = 5.0;        // wait for the launch's output to reach its end
};

// A child that leads a process group of its own. Offers what a stop needs:
// its pid, a check whether it has ended that never blocks, a bounded wait.
// Move-only; the destructor collects the exit status of an ended child but
// never waits or signals.
class ChildHandle {
 public:
  explicit ChildHandle(pid_t pid) : pid_(pid) {}
  ~ChildHandle();
  ChildHandle(ChildHandle&& other) noexcept;
  ChildHandle& operator=(ChildHandle&& other) noexcept;
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;

  pid_t pid() const { return pid_; }
  // True once the child has ended (its status is then collected).
  bool poll();
  // Waits up to `timeout_s` seconds; true when the child has ended.
  bool wait_for(double timeout_s);
  // The wait status once the child has ended.
  std::optional<int> wait_status() const { return status_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Stops `proc` with the rest of its process group: nothing when it has
// already ended; else SIGINT to the group, up to `timeout_s` for the child
// to end, then SIGKILL to the group and up to `kill_wait_s` more. Only the
// handle's process is waited for. A process or group that disappears
// between the steps ends the call quietly; any other error of the system
// (a permission denied) throws std::system_error. Throws
// std::invalid_argument, signalling nothing, when the child shares this
// process's own group: the group signal would stop the caller too.
void stop_child(ChildHandle& proc, double timeout_s = kTerminateGraceS, double kill_wait_s = kKillWaitS);

// `text` without its select-graphic-rendition sequences (ESC "[" digits and
// semicolons "m"); every other escape sequence stays.
std::string strip_ansi(std::string_view text);

// The launch command text: "source <ws>/install/setup.bash && exec ros2
// launch <pkg> bringup.launch.py " and the arguments, each word quoted,
// joined by single blanks (the text ends in the blank when there are none).
std::string launch_command_text(const std::filesystem::path& ws_dir, std::string_view bringup_pkg,
                                const std::vector<std::string>& launch_args);
// "source <ws>/install/setup.bash && exec ros2 bag record -a -o <bag>", the
// paths quoted as given.
std::string bag_record_command_text(const std::filesystem::path& ws_dir, const std::filesystem::path& bag_dir);

// The trimmed, non-blank lines of a node listing, in order.
std::vector<std::string> parse_node_listing(std::string_view text);
// Controller name to state from a controller listing (colour codes already
// removed): each non-blank line split at its last run of white space; the
// name is the first part up to its first "[", trimmed; the state the last
// word. A line without inner white space is skipped; a later line of the
// same name wins.
std::map<std::string, std::string> parse_controller_listing(std::string_view text);

// The observation file's members copied into `result`. `result.node_names`
// takes the file's names only when it is still empty. Throws
// std::runtime_error (with the reader's or parser's text) when the file
// cannot be read or is not JSON; NaN and the infinities are accepted.
void read_observation_file(const std::filesystem::path& file, LiveBringupResult& result);

// The observer program shipped in the package data (ros2/live_observer.py).
std::filesystem::path default_observer_script();

// The options of one launch-and-observe run.
struct LaunchObserveOptions {
  double settle_time = kDefaultSettleTimeS;
  double observe_time = kDefaultObserveTimeS;
  // Extra launch arguments, each one word; absent or empty: none.
  std::optional<std::vector<std::string>> launch_args = std::nullopt;
};

// What the gate needs of a backend that can run the live stages.
class LiveLauncher {
 public:
  virtual ~LiveLauncher() = default;
  virtual LiveBringupResult launch_and_observe(const std::filesystem::path& ws_dir, const std::string& bringup_pkg,
                                               const LaunchObserveOptions& options = {}) = 0;
};

class LiveSubprocessExecutor : public SubprocessExecutor, public LiveLauncher {
 public:
  // `can_launch_live` is kept for the base's sake; can_launch() ignores it.
  explicit LiveSubprocessExecutor(std::optional<int> ros_domain_id = std::nullopt, bool can_launch_live = false)
      : SubprocessExecutor(can_launch_live), ros_domain_id(ros_domain_id) {}

  // "ros2", then "colcon", then the first of "gz", "gazebo", "ign" found;
  // each name is searched once per executor (available()).
  bool can_launch() override;

  // The id of one run: the pinned one unchanged (0 and ids outside 1 to 232
  // included), else a new uniform draw from kRosDomainIdLow..kRosDomainIdHigh.
  int run_domain_id() const;

  // Starts `ros2 bag record -a -o <bag_dir>` through the workspace's setup
  // in a process group of its own, output discarded; never waits for it.
  // None, touching nothing, when "ros2" is not available or anything
  // exists at `bag_dir`; none when the shell cannot be started (the parent
  // of `bag_dir` is created first and stays). Paths go in as given.
  std::optional<ChildHandle> start_bag_recording(const std::filesystem::path& ws_dir,
                                                  const std::filesystem::path& bag_dir, const EnvOverlay& domain_env);

  LiveBringupResult launch_and_observe(const std::filesystem::path& ws_dir, const std::string& bringup_pkg,
                                       const LaunchObserveOptions& options = {}) override;

  // The domain every run uses; none: a new draw per run.
  std::optional<int> ros_domain_id;
  LiveTimings timings;
  // The observer program python3 runs.
  std::filesystem::path observer_script = default_observer_script();
  // The interpreter that runs it; looked up on PATH.
  std::string python = "python3";
};

}  // namespace vantorel::ros2::verify
