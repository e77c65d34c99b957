#include "vantorel/ros2/verify/live_executor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "vantorel/ros2/verify/gate.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"
#include "vantorel/util/json_read.h"
#include "vantorel/util/package_data.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/shell_quote.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s > 0.0 ? s : 0.0));
}

// The launch's merged output, line by line. Shared by the call and its
// detached drain thread, which may outlive the call.
struct LaunchLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool ended = false;
  std::condition_variable done;

  std::string snapshot() {
    const std::lock_guard lock(mutex);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
  }
  bool wait_ended(double timeout_s) {
    std::unique_lock lock(mutex);
    return done.wait_for(lock, seconds(timeout_s), [&] { return ended; });
  }
};

// Reads `fd` to its end; a line ends at "\n", "\r" or "\r\n".
void drain(int fd, std::shared_ptr<LaunchLog> log) {
  std::string pending;
  bool after_cr = false;
  char buffer[4096];
  const auto push = [&] {
    const std::lock_guard lock(log->mutex);
    // Valid UTF-8 from here on: the log reaches JSON evidence.
    log->lines.push_back(util::to_valid_utf8(pending));
    pending.clear();
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (after_cr && c == '\n') {
        after_cr = false;
        continue;
      }
      after_cr = false;
      if (c == '\n' || c == '\r') {
        push();
        after_cr = c == '\r';
      } else {
        pending += c;
      }
    }
  }
  ::close(fd);
  if (!pending.empty()) push();
  const std::lock_guard lock(log->mutex);
  log->ended = true;
  log->done.notify_all();
}

std::mt19937& domain_generator() {
  static std::mt19937 engine{std::random_device{}()};
  return engine;
}

const std::regex& ansi_escape_re() {
  static const std::regex re("\x1b\\[[0-9;]*m");
  return re;
}

}  // namespace

// --- ChildHandle -----------------------------------------------------------

ChildHandle::~ChildHandle() {
  if (pid_ > 0 && !status_) poll();
}

ChildHandle::ChildHandle(ChildHandle&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) poll();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildHandle::poll() {
  if (status_) return true;
  if (pid_ <= 0) return true;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    // Not our child (any more): nothing to wait for.
    status_ = 0;
    return true;
  }
}

bool ChildHandle::wait_for(double timeout_s) {
  // A child's end raises no event a wait can take a time-out on, so the
  // status is looked at with a short, growing pause.
  const auto deadline = Clock::now() + seconds(timeout_s);
  auto pause = std::chrono::milliseconds(1);
  while (!poll()) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

// --- Process control and text ----------------------------------------------

void stop_child(ChildHandle& proc, double timeout_s, double kill_wait_s) {
  if (proc.poll()) return;
  const pid_t group = ::getpgid(proc.pid());
  if (group < 0) {
    if (errno == ESRCH) return;
    throw std::system_error(errno, std::generic_category(), "getpgid " + std::to_string(proc.pid()));
  }
  if (group == ::getpgrp()) {
    throw std::invalid_argument("refusing to signal process group " + std::to_string(group) +
                                ": it is this process's own");
  }
  if (::killpg(group, SIGINT) != 0) {
    if (errno == ESRCH) return;
    throw std::system_error(errno, std::generic_category(), "SIGINT to process group " + std::to_string(group));
  }
  if (proc.wait_for(timeout_s)) return;
  if (::killpg(group, SIGKILL) != 0 && errno != ESRCH) {
    throw std::system_error(errno, std::generic_category(), "SIGKILL to process group " + std::to_string(group));
  }
  proc.wait_for(kill_wait_s);
}

std::string strip_ansi(std::string_view text) {
  return std::regex_replace(std::string(text), ansi_escape_re(), "");
}

std::string launch_command_text(const fs::path& ws_dir, std::string_view bringup_pkg,
                                const std::vector<std::string>& launch_args) {
  std::string text = "source " + util::shell_quote((ws_dir / "install" / "setup.bash").string()) +
                     " && exec ros2 launch " + util::shell_quote(bringup_pkg) + " bringup.launch.py ";
  for (std::size_t i = 0; i < launch_args.size(); ++i) text += (i ? " " : "") + util::shell_quote(launch_args[i]);
  return text;
}

std::string bag_record_command_text(const fs::path& ws_dir, const fs::path& bag_dir) {
  return "source " + util::shell_quote((ws_dir / "install" / "setup.bash").string()) +
         " && exec ros2 bag record -a -o " + util::shell_quote(bag_dir.string());
}

std::vector<std::string> parse_node_listing(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string_view line : util::py_splitlines(text)) {
    const std::string_view name = util::py_strip(line);
    if (!name.empty()) out.emplace_back(name);
  }
  return out;
}

std::map<std::string, std::string> parse_controller_listing(std::string_view text) {
  std::map<std::string, std::string> out;
  for (const std::string_view raw : util::py_splitlines(text)) {
    const std::string_view line = util::py_strip(raw);
    // The last run of white space splits the line; the stripped line ends
    // in no blank, so what follows it is the state as it stands.
    const std::size_t last_blank = line.find_last_of(" \t\f\v\r\n");
    if (line.empty() || last_blank == std::string_view::npos) continue;
    const std::string_view head = line.substr(0, last_blank);
    out[std::string(util::py_strip(head.substr(0, head.find('['))))] = std::string(line.substr(last_blank + 1));
  }
  return out;
}

void read_observation_file(const fs::path& file, LiveBringupResult& result) {
  Json doc;
  try {
    doc = util::parse_json(util::read_text_file(file), true, util::JsonGrammar::Python);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(error.what());
  }
  if (!doc.is_object()) throw std::runtime_error("the observation is not a JSON object");
  const auto member = [&](const char* key) -> const Json* {
    const auto it = doc.find(key);
    return it == doc.end() || it->is_null() ? nullptr : &*it;
  };
  // Filled on a copy, so a file of the wrong shape sets none of the fields.
  LiveBringupResult staged = result;
  try {
    staged.tf_edges.clear();
    if (const Json* edges = member("tf_edges")) {
      for (const Json& edge : *edges) {
        if (!edge.is_array() || edge.size() != 2) throw std::runtime_error("a TF edge is not a pair");
        staged.tf_edges.emplace_back(edge[0].get<std::string>(), edge[1].get<std::string>());
      }
    }
    staged.joint_states.clear();
    if (const Json* joints = member("joint_states")) {
      for (const auto& [name, position] : joints->items()) staged.joint_states[name] = position.get<double>();
    }
    if (staged.node_names.empty()) {
      if (const Json* names = member("node_names")) {
        for (const Json& name : *names) staged.node_names.push_back(name.get<std::string>());
      }
    }
    const Json* error = member("error");
    staged.observer_error = error ? std::optional(error->get<std::string>()) : std::nullopt;
    const Json* costmap = member("costmap");
    staged.costmap = costmap ? std::optional(*costmap) : std::nullopt;
    staged.mission_evidence.reset();
    if (const Json* pose = member("odom_pose")) {
      MissionEvidence evidence;
      evidence.final_pose = std::pair(pose->at("x").get<double>(), pose->at("y").get<double>());
      staged.mission_evidence = evidence;
    }
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("the observation has an unexpected shape: ") + error.what());
  }
  result = std::move(staged);
}

fs::path default_observer_script() { return util::package_data_path("ros2/live_observer.py"); }

// --- The executor ----------------------------------------------------------

bool LiveSubprocessExecutor::can_launch() {
  if (!available("ros2")) return false;
  if (!available("colcon")) return false;
  for (const char* sim : {"gz", "gazebo", "ign"}) {
    if (available(sim)) return true;
  }
  return false;
}

int LiveSubprocessExecutor::run_domain_id() const {
  if (ros_domain_id) return *ros_domain_id;
  std::uniform_int_distribution<int> draw(kRosDomainIdLow, kRosDomainIdHigh);
  return draw(domain_generator());
}

namespace {

std::vector<std::string> environment_over(const EnvOverlay& overlay) {
  return util::environment_with({overlay.begin(), overlay.end()});
}

}  // namespace

std::optional<ChildHandle> LiveSubprocessExecutor::start_bag_recording(const fs::path& ws_dir, const fs::path& bag_dir,
                                                                        const EnvOverlay& domain_env) {
  if (!available("ros2")) return std::nullopt;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(bag_dir, ec))) return std::nullopt;
  if (bag_dir.has_parent_path()) fs::create_directories(bag_dir.parent_path());
  try {
    const pid_t pid = util::spawn_process({.program = "bash",
                                           .args = {"-lc", bag_record_command_text(ws_dir, bag_dir)},
                                           .own_process_group = true,
                                           .environment = environment_over(domain_env),
                                           .working_dir = ws_dir,
                                           .search_path = true});
    return ChildHandle(pid);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

LiveBringupResult LiveSubprocessExecutor::launch_and_observe(const fs::path& ws_dir_given, const std::string& bringup_pkg,
                                                             const LaunchObserveOptions& options) {
  // Both the command text and the shell's working directory use the
  // workspace, so a relative path would be resolved twice.
  const fs::path ws_dir = fs::absolute(ws_dir_given).lexically_normal();
  const int domain_id = run_domain_id();
  const EnvOverlay domain_env = {{"ROS_DOMAIN_ID", std::to_string(domain_id)}};
  const std::string command = launch_command_text(ws_dir, bringup_pkg, options.launch_args.value_or(std::vector<std::string>{}));

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  ChildHandle launch(-1);
  try {
    launch = ChildHandle(util::spawn_process({.program = "bash",
                                              .args = {"-lc", command},
                                              .descriptors = {{fds[1], 1}, {fds[1], 2}},
                                              .own_process_group = true,
                                              .environment = environment_over(domain_env),
                                              .working_dir = ws_dir,
                                              .search_path = true}));
  } catch (...) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw;
  }
  ::close(fds[1]);
  auto log = std::make_shared<LaunchLog>();
  std::thread(drain, fds[0], log).detach();

  // Settle.
  const auto deadline = Clock::now() + seconds(options.settle_time);
  while (Clock::now() < deadline) {
    if (launch.poll()) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(seconds(timings.settle_poll_s), deadline - Clock::now()));
  }
  LiveBringupResult result;
  result.launched = true;
  result.survived_settle = !launch.poll();
  result.ros_domain_id = domain_id;
  if (!result.survived_settle) {
    stop_child(launch, timings.terminate_grace_s, timings.kill_wait_s);
    log->wait_ended(timings.drain_wait_s);
    result.launch_log = log->snapshot();
    return result;
  }

  // From here on the launch (and a recorder) is stopped whatever happens.
  std::optional<ChildHandle> recorder;
  fs::path observation_dir;
  try {
    const ExecResult nodes = run({"ros2", "node", "list"}, ws_dir, timings.listing_timeout_s, domain_env);
    if (nodes.ok()) result.node_names = parse_node_listing(nodes.stdout_text);
    const ExecResult controllers =
        run({"ros2", "control", "list_controllers"}, ws_dir, timings.listing_timeout_s, domain_env);
    if (controllers.ok()) result.controllers = parse_controller_listing(strip_ansi(controllers.stdout_text));

    const fs::path bag_dir = ws_dir / "verify_artifacts" / "mission_bag";
    recorder = start_bag_recording(ws_dir, bag_dir, domain_env);

    observation_dir = util::make_temp_folder("vantorel-observe-");
    const fs::path observation = observation_dir / "observer.json";
    const ExecResult observer =
        run({python, observer_script.string(), "--duration", util::float_repr(options.observe_time), "--out",
             observation.string()},
            ws_dir, options.observe_time + timings.observer_margin_s, domain_env);

    if (recorder) {
      stop_child(*recorder, timings.terminate_grace_s, timings.kill_wait_s);
      recorder.reset();
      std::error_code ec;
      if (fs::is_directory(bag_dir, ec) && !fs::is_empty(bag_dir, ec)) result.recording_paths["bag"] = bag_dir.string();
    }

    std::error_code ec;
    if (fs::is_regular_file(observation, ec)) {
      try {
        read_observation_file(observation, result);
      } catch (const std::exception& error) {
        result.observer_error = std::string("could not read observer output: ") + error.what();
      }
    } else {
      const std::string combined = observer.combined_output();
      result.observer_error = "observer produced no output (exit " + std::to_string(observer.returncode) +
                              "): " + last_chars(combined, 500);
    }
    fs::remove_all(observation_dir, ec);
    observation_dir.clear();
  } catch (...) {
    // The launch group must go even when stopping the recorder fails.
    try {
      if (recorder) stop_child(*recorder, timings.terminate_grace_s, timings.kill_wait_s);
    } catch (...) {
    }
    stop_child(launch, timings.terminate_grace_s, timings.kill_wait_s);
    std::error_code ec;
    if (!observation_dir.empty()) fs::remove_all(observation_dir, ec);
    throw;
  }

  result.launch_log = log->snapshot();
  stop_child(launch, timings.terminate_grace_s, timings.kill_wait_s);
  log->wait_ended(timings.drain_wait_s);
  return result;
}

}  // namespace vantorel::ros2::verify
