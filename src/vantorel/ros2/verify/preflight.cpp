/*
 * Finds out whether a host can run a simulation plan, in two stages that check_environment chains.
 * gather_probe looks up programs, runs commands and records what it saw; evaluate_probe turns that
 * record into issues without touching the host. Commands go through run_on to run_host_command,
 * where a program that is not found, does not start or times out becomes an empty optional, and
 * the transport helpers pass that on as "unknown". The order within gather_probe matters, because
 * the PATH lookups decide which later commands run.
 */
#include "vantorel/ros2/verify/preflight.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "vantorel/ros2/schema/sim_targets.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/regex.h"
#include "vantorel/util/subprocess.h"
#include "vantorel/util/utf8.h"

namespace vantorel::ros2::verify {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSmokeOutputChars = 300;
// Group 1 is the library family and group 2 its major number; transport_major_in joins them again.
// Being a local static, the pattern is compiled once, on first use.
const util::Regex& transport_major_re() {
  static const util::Regex pattern(R"(lib(gz|ignition)-transport(\d+))");
  return pattern;
}

// The listing's library names, one per line, sorted and distinct; the path
// of ldconfig comes in as the shell's $1, so it needs no quoting.
constexpr const char* kTransportScan =
    R"("$1" -p | grep -oE 'lib(gz|ignition)-transport[0-9]+\.so' | sort -u)";
// The unfiltered listing: sim_core_library_in needs the path after the arrow, which kTransportScan
// throws away.
constexpr const char* kCacheListing = R"("$1" -p)";

// A file that was never created reads as no output. A command may write any bytes, so the text is
// made valid UTF-8 before the regexes and line splitting see it.
std::string read_output(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return "";
  return util::normalize_newlines(util::to_valid_utf8(util::read_text_file(file)));
}

// Owns a fresh folder for as long as it is in scope. Removal uses the error_code overload so that
// a failed cleanup does not throw out of the destructor.
struct TempFolder {
  fs::path path = util::make_temp_folder("vantorel-preflight-");
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// No PATH entry gives nullopt, which stays distinct from a PATH that is present but empty.
std::optional<std::string> path_of(const EnvOverlay& env) {
  const auto found = env.find("PATH");
  if (found == env.end()) return std::nullopt;
  return found->second;
}

bool on_path(const std::string& tool, const ProbeHost& host) {
  return find_program(tool, path_of(host.env)).has_value();
}

// A command that gave no result and one that exited with a nonzero code both count as not ok.
// Where the difference matters, as in the smoke test, the caller also looks at the optional
// itself.
bool completed_ok(const std::optional<HostCommandResult>& result) { return result && result->returncode == 0; }

// Tries PATH first, then the host's fallback locations in order. The bare name is the last resort
// and leaves the lookup to the shell that runs it.
std::string ldconfig_program(const ProbeHost& host) {
  if (const auto found = find_program("ldconfig", path_of(host.env))) return found->string();
  for (const fs::path& candidate : host.ldconfig_fallbacks) {
    if (find_program(candidate.string())) return candidate.string();
  }
  return "ldconfig";
}

std::optional<HostCommandResult> run_on(const ProbeHost& host, const std::vector<std::string>& cmd,
                                        const EnvOverlay& extra = {}) {
  // Works on a copy so that `extra` applies to this one command; on a shared name it replaces the
  // host's value.
  EnvOverlay env = host.env;
  for (const auto& [name, value] : extra) env[name] = value;
  return run_host_command(cmd, env, host.timeout_s);
}

// Asks ldd which transport library the binary is linked to, which can differ from what else is
// installed on the host.
std::optional<std::string> transport_major_of(const ProbeHost& host, const std::string& binary_path) {
  const auto result = run_on(host, {"ldd", binary_path});
  if (!completed_ok(result)) return std::nullopt;
  return transport_major_in(result->stdout_text);
}

std::optional<std::string> ros_gz_bridge_transport_major(const ProbeHost& host) {
  const auto prefix = run_on(host, {"ros2", "pkg", "prefix", "ros_gz_bridge"});
  if (!completed_ok(prefix)) return std::nullopt;
  // The command's output ends in a newline, which would become part of the path if it were not
  // stripped.
  const fs::path bridge = fs::path(std::string(util::py_strip(prefix->stdout_text))) / "lib" / "ros_gz_bridge" / "parameter_bridge";
  std::error_code ec;
  if (!fs::is_regular_file(bridge, ec)) return std::nullopt;
  return transport_major_of(host, bridge.string());
}

std::optional<std::string> sim_core_transport_major(const ProbeHost& host, const std::string& sim_bin) {
  // After the script, bash takes the next argument as $0, so the second "bash" fills that place
  // and the ldconfig path arrives as $1.
  const auto listing = run_on(host, {"bash", "-lc", kCacheListing, "bash", ldconfig_program(host)});
  if (!completed_ok(listing)) return std::nullopt;
  const auto library = sim_core_library_in(listing->stdout_text, sim_bin);
  if (!library) return std::nullopt;
  return transport_major_of(host, *library);
}

// The separator goes before every part but the first: {"a", "b"} with " or " gives "a or b", and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return text;
}

// Package names in apt use hyphens: "gz_ros2_control" on distro "jazzy" becomes
// "ros-jazzy-gz-ros2-control".
std::string apt_name(const std::string& distro, std::string package) {
  std::replace(package.begin(), package.end(), '_', '-');
  return "ros-" + distro + "-" + package;
}

}  // namespace

Json PreflightIssue::to_dict() const { return Json{{"check", check}, {"blocking", blocking}, {"message", message}}; }

// The order is both the order in which gather_probe tries the packages and the order in which the
// message names them. The list is never empty; a sim not found in the table gets the last package.
std::vector<std::string> control_plugin_candidates(const std::string& sim) {
  if (sim == "gz") return {"gz_ros2_control", "ign_ros2_control"};
  for (const auto& [target, package] : schema::GAZEBO_CONTROL_PLUGIN_PACKAGE) {
    if (target == sim) return {std::string(package)};
  }
  return {"gazebo_ros2_control"};
}

std::optional<HostCommandResult> run_host_command(const std::vector<std::string>& cmd, const EnvOverlay& env,
                                                  double timeout_s) {
  // Guards the front() and begin() + 1 below, which are undefined on an empty vector.
  if (cmd.empty()) return std::nullopt;
  const auto program = find_program(cmd.front(), path_of(env));
  if (!program) return std::nullopt;
  // Must stay in scope until both files are read. The return expression at the end is evaluated
  // before this destructor removes the folder.
  const TempFolder out;
  util::ProcessRequest request;
  request.program = *program;
  request.args.assign(cmd.begin() + 1, cmd.end());
  request.env.assign(env.begin(), env.end());
  request.stdout_file = out.path / "stdout";
  request.stderr_file = out.path / "stderr";
  request.timeout_s = timeout_s;
  util::ProcessOutcome outcome;
  try {
    outcome = util::run_process(request);
  } catch (const std::runtime_error&) {
    // Only exceptions derived from std::runtime_error count as "could not run"; others reach the
    // caller.
    return std::nullopt;
  }
  if (outcome.timed_out) return std::nullopt;
  // A process ended by a signal reports the negated number, so signal 9 gives -9, and one with
  // neither signal nor exit code gives -1. Both are nonzero, so completed_ok rejects them.
  return HostCommandResult{outcome.signal ? -*outcome.signal : outcome.exit_code.value_or(-1),
                           read_output(request.stdout_file), read_output(request.stderr_file)};
}

// Takes the first match: "libgz-transport13.so.13" gives "gz-transport13". This form is compared
// only with other results of this function; the entries of transport_majors keep their "lib" and
// ".so".
std::optional<std::string> transport_major_in(const std::string& ldd_output) {
  const auto found = transport_major_re().search(ldd_output);
  if (!found) return std::nullopt;
  return *found->group(1) + "-transport" + *found->group(2);
}

std::optional<std::string> sim_core_library_in(const std::string& ldconfig_listing, const std::string& sim_bin) {
  const std::string family = sim_bin == "gz" ? "gz-sim" : "ignition-gazebo";
  // The digits must be followed directly by ".so", so a line for "libgz-sim8-gui.so" is skipped,
  // while "libgz-sim8.so.8 (libc6,x86-64) => /usr/lib/libgz-sim8.so.8" yields the path after the
  // arrow. The first matching line wins.
  const util::Regex pattern("lib" + family + R"(\d+\.so(?:\.\S+)? \(.*\) => (\S+))");
  const auto found = pattern.search(ldconfig_listing);
  if (!found) return std::nullopt;
  return found->group(1);
}

EnvironmentProbe gather_probe(const schema::StackPlan& plan, const ProbeHost& host) {
  EnvironmentProbe probe;
  const bool gz = plan.sim == "gz";
  std::string sim_bin = "gazebo";
  // Prefers "gz" and falls back to "ign". With neither present the name returns to "gz", and the
  // next line then records the simulator as missing.
  if (gz) sim_bin = on_path("gz", host) ? "gz" : (on_path("ign", host) ? "ign" : "gz");
  probe.sim_binary_on_path = on_path(sim_bin, host);

  if (probe.sim_binary_on_path) {
    std::optional<HostCommandResult> smoke;
    if (sim_bin == "gz") {
      // The override holds for this command only; later commands see the host's own environment.
      smoke = run_on(host, {"gz", "sim", "--version"}, {{"IGN_CONFIG_PATH", ""}});
    } else if (sim_bin == "ign") {
      smoke = run_on(host, {"ign", "gazebo", "--version"});
    } else {
      smoke = run_on(host, {"gazebo", "--version"});
    }
    probe.sim_version_check_ok = completed_ok(smoke);
    if (!smoke) {
      probe.sim_version_check_output = "command did not complete";
    } else {
      // Error output is preferred when there is some, and standard output is shown otherwise. The
      // cut counts code points, so it does not split a multi-byte character.
      const std::string& shown = smoke->stderr_text.empty() ? smoke->stdout_text : smoke->stderr_text;
      probe.sim_version_check_output = util::first_code_points(shown, kSmokeOutputChars);
    }
  }

  probe.ros2_on_path = on_path("ros2", host);
  if (probe.ros2_on_path) {
    // Set to false before the loop so that it stays false when no candidate resolves. One success
    // is enough, and the remaining candidates are not tried.
    probe.control_plugin_resolvable = false;
    for (const std::string& candidate : control_plugin_candidates(plan.sim)) {
      if (completed_ok(run_on(host, {"ros2", "pkg", "prefix", candidate}))) {
        probe.control_plugin_resolvable = true;
        break;
      }
    }
  }

  const auto scan = run_on(host, {"bash", "-lc", kTransportScan, "bash", ldconfig_program(host)});
  // A pipeline returns the status of its last command, here sort, unless the shell has pipefail
  // on. A listing without a match therefore still completes and simply adds no entries.
  if (completed_ok(scan)) {
    for (const std::string_view line : util::py_splitlines(scan->stdout_text)) {
      std::string entry(util::py_strip(line));
      if (!entry.empty()) probe.transport_majors.push_back(std::move(entry));
    }
  }
  // The two sides of the generation comparison are collected only for a "gz" plan, and each only
  // if the program it depends on was found.
  if (gz && probe.ros2_on_path) probe.ros_gz_bridge_transport_major = ros_gz_bridge_transport_major(host);
  if (gz && probe.sim_binary_on_path) probe.sim_core_transport_major = sim_core_transport_major(host, sim_bin);
  return probe;
}

std::vector<PreflightIssue> evaluate_probe(const schema::StackPlan& plan, const EnvironmentProbe& probe) {
  std::vector<PreflightIssue> issues;
  const bool gz = plan.sim == "gz";
  // A missing binary outranks the version check, which gather_probe runs only when the binary was
  // found.
  if (!probe.sim_binary_on_path) {
    issues.push_back({"sim_launchable", true,
                      std::string(gz ? "Gazebo Sim" : "Gazebo Classic") + " is not installed in this environment (no '" +
                          (gz ? "gz" : "gazebo") + "' -- or, for Gazebo Sim, 'ign' -- on PATH)."});
  } else if (probe.sim_version_check_ok == false) {
    issues.push_back({"sim_launchable", true,
                      "a Gazebo Sim/Classic version smoke test failed: " + probe.sim_version_check_output});
  }

  if (!probe.ros2_on_path) {
    issues.push_back(
        {"control_plugin", true, "'ros2' is not on PATH -- cannot verify controller-plugin availability."});
  } else if (probe.control_plugin_resolvable == false) {
    const auto candidates = control_plugin_candidates(plan.sim);
    std::vector<std::string> apt;
    for (const std::string& candidate : candidates) apt.push_back(apt_name(plan.distro, candidate));
    // The issue is reported either way, but it blocks only a plan that has controllers; without
    // any it is a warning.
    issues.push_back(
        {"control_plugin", !plan.controllers.empty(),
         "the " + plan.sim + " ros2_control hardware plugin (" + joined(candidates, " / ") +
             ") is not resolvable via `ros2 pkg prefix` -- controller_manager won't come up for a robot with "
             "movable joints, and the build gate reports this as 'missing dep/plugin'. Install it with `sudo apt "
             "install " +
             joined(apt, " or ") +
             "`. If you have ALREADY installed it, this almost always means ROS 2 isn't sourced in the environment "
             "this app was launched from -- run `source /opt/ros/" +
             plan.distro +
             "/setup.bash` (and your workspace's `install/setup.bash`) in the terminal you start the app from, then "
             "it will resolve."});
  }

  // The scan's entries are distinct, so more than one means different libraries side by side, such
  // as "libgz-transport13.so" and "libignition-transport11.so".
  if (probe.transport_majors.size() > 1) {
    issues.push_back({"transport_consistency", false,
                      "multiple Gazebo Transport majors installed side by side (" +
                          joined(probe.transport_majors, ", ") +
                          ") -- if entities never spawn (spawn tool stuck 'Requesting list of world names') despite "
                          "the sim server itself launching cleanly, this cross-version mismatch is the likely cause "
                          "(not fixable by generated launch files; a host install issue)."});
  }

  const auto& bridge = probe.ros_gz_bridge_transport_major;
  const auto& core = probe.sim_core_transport_major;
  // Both sides must be known before they are compared, so a failed probe never shows up as a
  // mismatch. "ignition-transport11" against "gz-transport13" is reported; equal strings are not.
  if (bridge && core && !bridge->empty() && !core->empty() && *bridge != *core) {
    issues.push_back(
        {"ros_gz_generation_match", false,
         "the installed ros_gz bridge is built against " + *bridge + ", but the gz sim on PATH is built against " +
             *core +
             " -- different Gazebo Transport generations. Both sides will launch and LOOK fine, but ROS<->Gazebo "
             "topics (cmd_vel, odometry, clock, ...) silently fail to bridge -- the only symptom is 'Unknown message "
             "type [N]' spam buried in the bridge's own log, and e.g. a drone's motors never receive a command. "
             "Install the bridge built for this gz-sim generation: `sudo apt install ros-" +
             plan.distro + "-ros-gzharmonic` (this REPLACES ros-" + plan.distro +
             "-ros-gz, which is built for the older Fortress generation)."});
  }
  return issues;
}

// Nothing is cached: each call probes the host again and may wait for several commands, each with
// its own timeout.
std::vector<PreflightIssue> check_environment(const schema::StackPlan& plan) {
  return evaluate_probe(plan, gather_probe(plan));
}

}  // namespace vantorel::ros2::verify
