/*
 * Checks the preflight in three layers: the rules on hand-built probes, the parsers of linker
 * listings on literal text, and the gathering of a probe from a fake host. The rule tests build a
 * plan and a probe, call evaluate_probe and compare the issues first by check and blocking flag,
 * then by wording. The gathering tests put small shell scripts in a temporary folder, hand that
 * folder to gather_probe as PATH, and read both the probe and a shared call log. Since all the
 * scripts append to one log, the tests pin down which host commands run, with which arguments and
 * in which order.
 */
#include "vantorel/ros2/verify/preflight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;

// One placeholder controller is enough for the controllers case: the tests need the list to be
// empty or not, and nothing here depends on its content.
schema::StackPlan plan_of(const std::string& sim, bool controllers = false, const std::string& distro = "humble") {
  schema::StackPlan plan;
  plan.robot_name = "bot";
  plan.sim = sim;
  plan.distro = distro;
  if (controllers) plan.controllers = {Json{{"name", "arm_controller"}}};
  return plan;
}

// Drops the messages, so the table tests compare which checks fired, whether they block, and their
// order, and do not break when a text is reworded.
std::vector<std::pair<std::string, bool>> checks_of(const std::vector<PreflightIssue>& issues) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& issue : issues) out.emplace_back(issue.check, issue.blocking);
  return out;
}

TEST(PreflightRules, EachProbeGivesItsIssuesInRuleOrder) {
  using Checks = std::vector<std::pair<std::string, bool>>;
  // Each case starts from a host with a simulator, because the field defaults to false and would
  // add a blocking sim_launchable issue to every row. The other defaults (ros2 present, optionals
  // unset, no transports) raise nothing, so a row shows only the effect of its own edit.
  const auto probe = [](auto&& edit) {
    EnvironmentProbe p;
    p.sim_binary_on_path = true;
    edit(p);
    return p;
  };
  struct Case {
    const char* name;
    EnvironmentProbe probe;
    bool controllers;
    Checks expected;
  };
  // Rows come in near pairs that differ in one input. An unresolvable plugin, for example, blocks
  // when the plan has controllers and is a mere warning when it has none.
  const Case cases[] = {
      {"defaults pass", probe([](EnvironmentProbe&) {}), true, {}},
      {"no sim, no ros2", probe([](EnvironmentProbe& p) { p.sim_binary_on_path = false, p.ros2_on_path = false; }),
       false, {{"sim_launchable", true}, {"control_plugin", true}}},
      {"no sim hides a failed smoke test",
       probe([](EnvironmentProbe& p) { p.sim_binary_on_path = false, p.sim_version_check_ok = false; }), false,
       {{"sim_launchable", true}}},
      {"failed smoke test", probe([](EnvironmentProbe& p) { p.sim_version_check_ok = false; }), false,
       {{"sim_launchable", true}}},
      {"no ros2 skips the plugin look", probe([](EnvironmentProbe& p) {
         // The flag tells which rule spoke: an unresolvable plugin without controllers would give
         // false, so the expected true can only come from the missing ros2 command.
         p.ros2_on_path = false, p.control_plugin_resolvable = false;
       }), false, {{"control_plugin", true}}},
      {"unresolvable plugin, controllers", probe([](EnvironmentProbe& p) { p.control_plugin_resolvable = false; }),
       true, {{"control_plugin", true}}},
      {"unresolvable plugin, no controllers", probe([](EnvironmentProbe& p) { p.control_plugin_resolvable = false; }),
       false, {{"control_plugin", false}}},
      {"one transport", probe([](EnvironmentProbe& p) { p.transport_majors = {"libgz-transport13.so"}; }), false, {}},
      {"two transports", probe([](EnvironmentProbe& p) {
         // Two names are enough for the warning, and it stays non-blocking; the row above shows
         // that a single name passes.
         p.transport_majors = {"libgz-transport13.so", "libignition-transport11.so"};
       }), false, {{"transport_consistency", false}}},
      {"generations differ", probe([](EnvironmentProbe& p) {
         p.ros_gz_bridge_transport_major = "ignition-transport11", p.sim_core_transport_major = "gz-transport13";
       }), false, {{"ros_gz_generation_match", false}}},
      {"generations equal", probe([](EnvironmentProbe& p) {
         p.ros_gz_bridge_transport_major = "gz-transport13", p.sim_core_transport_major = "gz-transport13";
       }), false, {}},
      {"one generation empty", probe([](EnvironmentProbe& p) {
         // An empty generation counts as unknown. The two strings differ, yet no mismatch is
         // reported, because there is nothing to compare against.
         p.ros_gz_bridge_transport_major = "", p.sim_core_transport_major = "gz-transport13";
       }), false, {}},
      {"everything at once", probe([](EnvironmentProbe& p) {
         // Trips all four rules at once to fix their order and to show that an early blocking
         // issue does not stop the later ones. The transport values are arbitrary words, so these
         // rules must count and compare names rather than parse them.
         p.sim_version_check_ok = false, p.control_plugin_resolvable = false;
         p.transport_majors = {"a", "b"};
         p.ros_gz_bridge_transport_major = "x", p.sim_core_transport_major = "y";
       }), true,
       {{"sim_launchable", true}, {"control_plugin", true}, {"transport_consistency", false},
        {"ros_gz_generation_match", false}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checks_of(evaluate_probe(plan_of("gz", c.controllers), c.probe)), c.expected) << c.name;
  }
}

TEST(PreflightRules, MessagesNameTheSimulatorPackagesAndRemedy) {
  // A default probe lacks the simulator but claims ros2, so the simulator issue is the first one.
  // Reading it with at(0) makes a missing issue throw and fail the test instead of reading past
  // the end.
  EnvironmentProbe missing;
  EXPECT_EQ(evaluate_probe(plan_of("gz"), missing).at(0).message,
            "Gazebo Sim is not installed in this environment (no 'gz' -- or, for Gazebo Sim, 'ign' -- on PATH).");
  EXPECT_EQ(evaluate_probe(plan_of("classic"), missing).at(0).message,
            "Gazebo Classic is not installed in this environment (no 'gazebo' -- or, for Gazebo Sim, 'ign' -- on "
            "PATH).");
  // The captured output must end up in the message after the colon, since it is the user's only
  // clue to why the version command failed.
  EnvironmentProbe smoke{.sim_binary_on_path = true, .sim_version_check_ok = false,
                         .sim_version_check_output = "libEGL warning"};
  EXPECT_EQ(evaluate_probe(plan_of("gz"), smoke).at(0).message,
            "a Gazebo Sim/Classic version smoke test failed: libEGL warning");
  EnvironmentProbe no_ros2{.sim_binary_on_path = true, .ros2_on_path = false};
  EXPECT_EQ(evaluate_probe(plan_of("gz"), no_ros2).at(0).message,
            "'ros2' is not on PATH -- cannot verify controller-plugin availability.");

  // The same probe serves both simulators below, so differences between the two texts come from
  // the plan alone. For gz both candidates appear, joined by a slash as package names and by "or"
  // in the apt command, where gz_ros2_control turns into ros-humble-gz-ros2-control.
  EnvironmentProbe plugin{.sim_binary_on_path = true, .control_plugin_resolvable = false};
  const std::string gz = evaluate_probe(plan_of("gz"), plugin).at(0).message;
  EXPECT_EQ(gz,
            "the gz ros2_control hardware plugin (gz_ros2_control / ign_ros2_control) is not resolvable via `ros2 pkg "
            "prefix` -- controller_manager won't come up for a robot with movable joints, and the build gate reports "
            "this as 'missing dep/plugin'. Install it with `sudo apt install ros-humble-gz-ros2-control or "
            "ros-humble-ign-ros2-control`. If you have ALREADY installed it, this almost always means ROS 2 isn't "
            "sourced in the environment this app was launched from -- run `source /opt/ros/humble/setup.bash` (and "
            "your workspace's `install/setup.bash`) in the terminal you start the app from, then it will resolve.");
  // Uses another distro than the default to show that it reaches both the apt package name and the
  // setup.bash path, neither of which may be fixed to humble.
  const std::string classic = evaluate_probe(plan_of("classic", true, "jazzy"), plugin).at(0).message;
  EXPECT_NE(classic.find("the classic ros2_control hardware plugin (gazebo_ros2_control) is not"), std::string::npos);
  EXPECT_NE(classic.find("`sudo apt install ros-jazzy-gazebo-ros2-control`."), std::string::npos);
  EXPECT_NE(classic.find("`source /opt/ros/jazzy/setup.bash`"), std::string::npos);

  // Meets the conditions of both transport rules while the simulator and plugin rules stay silent,
  // so index 0 is the consistency issue and index 1 the generation mismatch.
  EnvironmentProbe mixed{.sim_binary_on_path = true,
                         .transport_majors = {"libgz-transport13.so", "libignition-transport11.so"},
                         .ros_gz_bridge_transport_major = "ignition-transport11",
                         .sim_core_transport_major = "gz-transport13"};
  const auto issues = evaluate_probe(plan_of("gz", false, "jazzy"), mixed);
  // Asserted rather than expected, because the lines below index both issues.
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_TRUE(issues[0].message.starts_with(
      "multiple Gazebo Transport majors installed side by side (libgz-transport13.so, libignition-transport11.so) "
      "-- if entities never spawn"));
  EXPECT_TRUE(issues[1].message.starts_with(
      "the installed ros_gz bridge is built against ignition-transport11, but the gz sim on PATH is built against "
      "gz-transport13 -- different"));
  EXPECT_TRUE(issues[1].message.ends_with(
      "`sudo apt install ros-jazzy-ros-gzharmonic` (this REPLACES ros-jazzy-ros-gz, which is built for the older "
      "Fortress generation)."));
  // The first 46 characters end right after the "blocking" key, which fixes the key order and the
  // check name without repeating the long message.
  EXPECT_EQ(util::json_dumps(issues[0].to_dict()).substr(0, 46), R"({"check": "transport_consistency", "blocking":)");
}

// "webots" stands for a target without an entry and gets the classic plugin. The order of the gz
// pair matters as well: the gathering test below sees the packages asked for in this order.
TEST(PreflightRules, PluginCandidatesFollowTheSimulator) {
  EXPECT_EQ(control_plugin_candidates("gz"), (std::vector<std::string>{"gz_ros2_control", "ign_ros2_control"}));
  EXPECT_EQ(control_plugin_candidates("classic"), std::vector<std::string>{"gazebo_ros2_control"});
  EXPECT_EQ(control_plugin_candidates("webots"), std::vector<std::string>{"gazebo_ros2_control"});
}

// The order of the lines is the test. A plugin library comes before the core one, the other
// family's core library comes before libgz-sim8, and libgz-sim7 follows it, so a match that is too
// loose, ignores the family or takes the last hit returns a wrong path.
constexpr const char* kListing =
    "1234 libs found in cache `/etc/ld.so.cache'\n"
    "\tlibgz-sim8-physics-system.so.8 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libgz-sim8-physics-system.so.8\n"
    "\tlibignition-gazebo6.so.6 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libignition-gazebo6.so.6\n"
    "\tlibgz-sim8.so.8 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libgz-sim8.so.8\n"
    "\tlibgz-sim7.so.7 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libgz-sim7.so.7\n"
    "\tlibgz-transport13.so.13 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libgz-transport13.so.13\n";

TEST(PreflightListings, TheCoreLibraryFollowsTheExecutableAndTheFirstRelease) {
  EXPECT_EQ(sim_core_library_in(kListing, "gz"), "/usr/lib/x86_64-linux-gnu/libgz-sim8.so.8");
  EXPECT_EQ(sim_core_library_in(kListing, "ign"), "/usr/lib/x86_64-linux-gnu/libignition-gazebo6.so.6");
  // With only a plugin library present the answer is none; the "-physics-system" after the number
  // rules the line out.
  EXPECT_EQ(sim_core_library_in("\tlibgz-sim8-physics-system.so.8 (libc6) => /x.so\n", "gz"), std::nullopt);
  // A name that ends in ".so" without a version suffix still counts as the core library.
  EXPECT_EQ(sim_core_library_in("\tlibgz-sim8.so (libc6,x86-64) => /opt/lib/libgz-sim8.so\n", "gz"),
            "/opt/lib/libgz-sim8.so");
  EXPECT_EQ(sim_core_library_in("", "gz"), std::nullopt);

  // Both families are present and the first line wins, so the result depends on the order of the
  // ldd output.
  EXPECT_EQ(transport_major_in("\tlibgz-transport13.so.13 => /usr/lib/libgz-transport13.so.13 (0x7f)\n"
                               "\tlibignition-transport11.so.11 => /x (0x7f)\n"),
            "gz-transport13");
  EXPECT_EQ(transport_major_in("\tlibignition-transport11.so.11 => /x (0x7f)\n"), "ignition-transport11");
  EXPECT_EQ(transport_major_in("\tlibc.so.6 => /lib/libc.so.6\n"), std::nullopt);
}

// A fake host: programs in one folder, each logging its arguments.
struct FakeHost {
  // Must stay declared before bin, whose initializer calls tmp.path(); members are initialized in
  // declaration order.
  test_support::TempDir tmp;
  fs::path bin = tmp.path() / "bin";

  // Writes an executable script that logs its name and arguments before it runs `body`, so a call
  // is on record even when the body fails or hangs. Without `dir` it lands in bin, which is on the
  // fake PATH; another folder keeps it off that PATH.
  void program(const std::string& name, const std::string& body, const fs::path& dir = {}) const {
    const fs::path where = (dir.empty() ? bin : dir) / name;
    fs::create_directories(where.parent_path());
    util::write_text_file(where, "#!/bin/sh\necho \"" + name + " $*\" >> '" + log().string() + "'\n" + body + "\n");
    fs::permissions(where, fs::perms::owner_all);
  }
  fs::path log() const { return tmp.path() / "calls.log"; }
  // The log exists only once a program has run, so no file reads as no calls.
  std::string calls() const { return fs::exists(log()) ? util::read_text_file(log()) : ""; }
  ProbeHost host() const {
    // The fake folder comes first on PATH and shadows real programs of the same name; the system
    // folders stay behind it because the scripts need tools such as cat and sleep.
    ProbeHost h;
    fs::create_directories(bin);
    // Some probes run in a login shell: an empty home keeps the user's own
    // profile out of the test.
    h.env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"HOME", (tmp.path() / "home").string()}};
    // Replaces the default /sbin and /usr/sbin entries, so the fallback look-up stays inside the
    // temporary folder.
    h.ldconfig_fallbacks = {tmp.path() / "sbin" / "ldconfig"};
    return h;
  }
};

TEST(PreflightGathering, AFakeGazeboSimHostIsProbedInOrder) {
  FakeHost fake;
  const fs::path prefix = fake.tmp.path() / "opt" / "ros_gz_bridge";
  fake.tmp.write("opt/ros_gz_bridge/lib/ros_gz_bridge/parameter_bridge", "");
  // The expansion prints "unset" only when the variable is absent, so the "config=[]" expected
  // below means that it was set to an empty value for the gz call.
  fake.program("gz", "echo \"config=[${IGN_CONFIG_PATH-unset}]\" >> '" + fake.log().string() +
                         "'\necho 'Gazebo Sim, version 8.6.0'; exit 0");
  fake.program("ign", "exit 0");
  // The third argument of `ros2 pkg prefix <package>` selects the answer. The first plugin
  // candidate fails and the second succeeds, so both must be tried; the blanks around the prefix
  // must be trimmed or the bridge path would not match the logged ldd call.
  fake.program("ros2", "case \"$3\" in ign_ros2_control) exit 0;; ros_gz_bridge) echo '  " + prefix.string() +
                           "  '; exit 0;; *) exit 1;; esac");
  // Reports different generations for the bridge and for anything else, which produces the
  // mismatch expected at the end.
  fake.program("ldd", "case \"$1\" in *parameter_bridge) echo '\tlibignition-transport11.so.11 => /x (0x1)';;"
                      " *) echo '\tlibgz-transport13.so.13 => /y (0x1)';; esac");
  const fs::path listing = fake.tmp.write("listing.txt", std::string(kListing) +
                                                              "\tlibignition-transport11.so.11 (libc6) => /z\n");
  fake.program("ldconfig", "cat '" + listing.string() + "'", fake.tmp.path() / "sbin");
  const EnvironmentProbe probe = gather_probe(plan_of("gz"), fake.host());
  EXPECT_TRUE(probe.sim_binary_on_path);
  EXPECT_EQ(probe.sim_version_check_ok, true);
  EXPECT_EQ(probe.sim_version_check_output, "Gazebo Sim, version 8.6.0\n");
  EXPECT_TRUE(probe.ros2_on_path);
  EXPECT_EQ(probe.control_plugin_resolvable, true);
  // ldconfig is not on this PATH: found in the fallback folder all the same.
  EXPECT_EQ(probe.transport_majors, (std::vector<std::string>{"libgz-transport13.so", "libignition-transport11.so"}));
  EXPECT_EQ(probe.ros_gz_bridge_transport_major, "ignition-transport11");
  EXPECT_EQ(probe.sim_core_transport_major, "gz-transport13");
  // ldconfig runs twice, once for the transport names and once for the core library that the last
  // ldd call examines. No "ign" line appears although that program exists: gz is preferred.
  EXPECT_EQ(fake.calls(), "gz sim --version\nconfig=[]\nros2 pkg prefix gz_ros2_control\n"
                          "ros2 pkg prefix ign_ros2_control\nldconfig -p\nros2 pkg prefix ros_gz_bridge\n"
                          "ldd " + (prefix / "lib/ros_gz_bridge/parameter_bridge").string() +
                              "\nldconfig -p\nldd /usr/lib/x86_64-linux-gnu/libgz-sim8.so.8\n");
  EXPECT_EQ(checks_of(evaluate_probe(plan_of("gz"), probe)),
            (std::vector<std::pair<std::string, bool>>{{"transport_consistency", false},
                                                       {"ros_gz_generation_match", false}}));
}

TEST(PreflightGathering, OnlyIgnOnPathRunsItsOwnSmokeTestAndFamily) {
  FakeHost fake;
  fake.program("ign", "echo \"config=[${IGN_CONFIG_PATH-unset}]\" >> '" + fake.log().string() +
                          "'\necho 'warning: old' >&2; echo 'Gazebo 6'; exit 3");
  // Lists both families with gz first; the core library has to follow the ign executable, not the
  // first line.
  fake.program("ldconfig", "echo '\tlibgz-sim8.so.8 (libc6) => /gz.so'; echo '\tlibignition-gazebo6.so.6 (libc6) => /ign.so'");
  const EnvironmentProbe probe = gather_probe(plan_of("gz"), fake.host());
  EXPECT_TRUE(probe.sim_binary_on_path);
  EXPECT_EQ(probe.sim_version_check_ok, false);
  EXPECT_EQ(probe.sim_version_check_output, "warning: old\n");  // standard error wins
  EXPECT_FALSE(probe.ros2_on_path);
  // Without ros2 the plugin is unexamined, which is none and not false; the call log below
  // accordingly holds no ros2 line.
  EXPECT_EQ(probe.control_plugin_resolvable, std::nullopt);
  EXPECT_EQ(probe.ros_gz_bridge_transport_major, std::nullopt);
  // ldd is the real one here and /ign.so does not exist: no generation, no guess.
  EXPECT_EQ(probe.sim_core_transport_major, std::nullopt);
  EXPECT_EQ(fake.calls(), "ign gazebo --version\nconfig=[unset]\nldconfig -p\nldconfig -p\n");
}

TEST(PreflightGathering, AnEmptyHostAndAHangingSmokeTestReadAsAbsence) {
  FakeHost bare;
  const EnvironmentProbe nothing = gather_probe(plan_of("classic"), bare.host());
  // Compares the whole probe, so a field that picks up a stray value on a bare host fails here
  // too. The smoke test stays none because there was no executable to run.
  EXPECT_EQ(nothing, (EnvironmentProbe{.sim_binary_on_path = false, .ros2_on_path = false}));
  EXPECT_EQ(checks_of(evaluate_probe(plan_of("classic"), nothing)),
            (std::vector<std::pair<std::string, bool>>{{"sim_launchable", true}, {"control_plugin", true}}));

  FakeHost hanging;
  // exec replaces the shell, so the process that runs out of time is the sleep itself and not a
  // shell waiting for it.
  hanging.program("gazebo", "exec sleep 60");
  hanging.program("ros2", "exit 1");
  ProbeHost host = hanging.host();
  host.timeout_s = 0.5;
  const EnvironmentProbe probe = gather_probe(plan_of("classic"), host);
  // False and not none: the executable was found, but its run did not finish.
  EXPECT_EQ(probe.sim_version_check_ok, false);
  EXPECT_EQ(probe.sim_version_check_output, "command did not complete");
  EXPECT_EQ(probe.control_plugin_resolvable, false);
  // A classic plan looks up one plugin package and never the bridge or the core.
  EXPECT_EQ(hanging.calls(), "gazebo --version\nros2 pkg prefix gazebo_ros2_control\n");
}

TEST(PreflightGathering, HostCommandsReportStatusesAndAbsence) {
  EXPECT_EQ(run_host_command({"no-such-program-anywhere"}), std::nullopt);
  // A non-zero exit is still a completed command, with its status and both streams kept apart;
  // none is left for a program that cannot start, as above, or that times out, as below.
  const auto failed = run_host_command({"sh", "-c", "echo out; echo err >&2; exit 4"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->returncode, 4);
  EXPECT_EQ(failed->stdout_text, "out\n");
  EXPECT_EQ(failed->stderr_text, "err\n");
  EXPECT_EQ(run_host_command({"sh", "-c", "exec sleep 60"}, {}, 0.3), std::nullopt);
}

}  // namespace
}  // namespace vantorel::ros2::verify
