#pragma once
// The environment preflight: before any live launch, whether this host can
// launch and drive the simulation a stack plan targets, and if not, why, in
// words a user can act on (the simulator, the ros2 command, the ros2_control
// plugin for Gazebo, mixed Gazebo Transport generations).
//
// Split in two: gather_probe is the only part that touches the host (look-ups
// on PATH and short host commands, run directly and not through the gate's
// executor: they are questions about the host, not workspace commands), and
// evaluate_probe turns the raw signals into issues without any input or
// output, so every rule runs on hand-built probes on a machine without ROS 2
// or Gazebo. A missing, failing or hanging host command never makes the
// probe fail; it reads as the field's failure or absence value.
//
// ldconfig lives in /sbin on Debian-style hosts and is not on a non-root
// PATH; it is looked up on PATH first, then in /sbin and /usr/sbin, and run
// by its full path, so the transport checks do not fall silent there.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantorel/ros2/schema/stack_plan.h"
#include "vantorel/ros2/verify/executor.h"
#include "vantorel/util/json.h"

namespace vantorel::ros2::verify {

// The time-out of every host command of the probe.
inline constexpr double kPreflightTimeoutS = 15.0;

struct PreflightIssue {
  // "sim_launchable", "control_plugin", "transport_consistency", "ros_gz_generation_match".
  std::string check;
  bool blocking = false;  // a live launch cannot succeed on this host as it is
  std::string message;    // the whole diagnosis, remedy included

  // {"check", "blocking", "message"}.
  Json to_dict() const;
  bool operator==(const PreflightIssue&) const = default;
};

// The raw signals gathered from the host; gather_probe sets every field.
struct EnvironmentProbe {
  bool sim_binary_on_path = false;
  // None: the smoke test did not run (no executable); false: it exited
  // non-zero, timed out or could not start.
  std::optional<bool> sim_version_check_ok = std::nullopt;
  // At most 300 characters; "command did not complete" when it timed out or
  // could not start; empty when it did not run.
  std::string sim_version_check_output = "";
  bool ros2_on_path = true;
  // None: not examined (no ros2 on PATH).
  std::optional<bool> control_plugin_resolvable = std::nullopt;
  // Distinct "lib<gz|ignition>-transport<N>.so" names of the linker cache.
  std::vector<std::string> transport_majors = {};
  // "gz-transport13", "ignition-transport11".
  std::optional<std::string> ros_gz_bridge_transport_major = std::nullopt;
  std::optional<std::string> sim_core_transport_major = std::nullopt;

  bool operator==(const EnvironmentProbe&) const = default;
};

// What one host command completed with.
struct HostCommandResult {
  int returncode = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// The host the probe asks. By default this process's environment and the
// usual system folders; tests lay a fake PATH over it.
struct ProbeHost {
  // Laid over this process's environment for every look-up and command.
  EnvOverlay env = {};
  // Where ldconfig is sought when PATH has none, in order.
  std::vector<std::filesystem::path> ldconfig_fallbacks = {"/sbin/ldconfig", "/usr/sbin/ldconfig"};
  double timeout_s = kPreflightTimeoutS;
};

// Probe, then evaluate.
std::vector<PreflightIssue> check_environment(const schema::StackPlan& plan);

// Impure: asks the host, one command after the other.
EnvironmentProbe gather_probe(const schema::StackPlan& plan, const ProbeHost& host = {});

// Pure: reads only plan.sim, plan.distro, plan.controllers and the probe.
// At most one issue per check, in rule order; empty: the host passed.
std::vector<PreflightIssue> evaluate_probe(const schema::StackPlan& plan, const EnvironmentProbe& probe);

// The packages that can provide the ros2_control hardware plugin for `sim`:
// "gz" has two (the Harmonic-era and the Fortress-era names), any other
// target its plugin package, or "gazebo_ros2_control" without an entry.
std::vector<std::string> control_plugin_candidates(const std::string& sim);

// One host command, run directly (no shell of its own) with `env` laid over
// the process environment (its PATH is also where the program is looked
// up), bounded by `timeout_s`. None when it cannot start or runs out of time;
// otherwise whatever status it ended with (a signal as minus its number).
std::optional<HostCommandResult> run_host_command(const std::vector<std::string>& cmd, const EnvOverlay& env = {},
                                                  double timeout_s = kPreflightTimeoutS);

// The first "lib(gz|ignition)-transport(N)" of `ldd_output` as "gz-transportN"
// or "ignition-transportN"; none when there is none.
std::optional<std::string> transport_major_in(const std::string& ldd_output);

// The resolved path of the simulator's core library in an `ldconfig -p`
// listing: the first "libgz-sim<N>.so..." line for "gz", the first
// "libignition-gazebo<N>.so..." line otherwise; plugin libraries (whose
// names go on after the number with something else than ".so") do not
// count. None when no line matches.
std::optional<std::string> sim_core_library_in(const std::string& ldconfig_listing, const std::string& sim_bin);

}  // namespace vantorel::ros2::verify
