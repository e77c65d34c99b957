// The live executor over a scripted process layer: a workspace whose
// install/setup.bash puts a small fake `ros2` on PATH (so the real login
// shell, `source` and `exec` run), listings answered by a scripted run(),
// and observer programs of the test's own that python3 runs.

#include "vantorel/ros2/verify/live_executor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <string_view>
#include <thread>

#include "test_support/processes.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/shell_quote.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Polls `done` until it holds or `limit_s` passes.
bool eventually(const std::function<bool()>& done, double limit_s = 20.0) {
  // The predicate is tested before the clock, so it runs at least once even with a limit of zero.
  // A slow predicate can overrun the limit, because time is looked at only after it has returned
  // false.
  const auto start = Clock::now();
  while (!done()) {
    if (since(start) > limit_s) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The permissions call replaces the mode with owner read, write and execute. Without the execute
// bit a PATH search would pass the file over.
fs::path write_program(const fs::path& file, const std::string& text) {
  util::write_text_file(file, text);
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

// One recorded run() call. A call without an overlay is stored with an empty one, so the two cases
// look the same to a test.
struct Call {
  std::vector<std::string> cmd;
  fs::path cwd;
  double timeout_s = 0.0;
  EnvOverlay env;
};

// Tool look-ups and the two listings are scripted; everything else (the
// observer) runs for real.
class ScriptedExecutor : public LiveSubprocessExecutor {
 public:
  using LiveSubprocessExecutor::LiveSubprocessExecutor;
  // These three names are enough for can_launch() to say yes. A test that wants a missing tool
  // replaces the set; PATH plays no part in this look-up.
  std::set<std::string> tools = {"ros2", "colcon", "gz"};
  // The key is the second word of the command, so `ros2 node list` is answered by "node". A key
  // without an entry yields exit code 127, as for a command that was not found.
  std::map<std::string, ExecResult> listings;  // "node" / "control" -> result
  std::vector<Call> calls;

  bool available(const std::string& tool) override { return tools.contains(tool); }
  ExecResult run(const std::vector<std::string>& cmd, const fs::path& cwd, double timeout_s,
                 const std::optional<EnvOverlay>& env) override {
    // Recording comes before answering, so calls that fail are listed too and the order of `calls`
    // is the order of the requests.
    calls.push_back({cmd, cwd, timeout_s, env.value_or(EnvOverlay{})});
    // The command must not be empty, and a bare `ros2` without a subcommand makes at(1) throw.
    if (cmd.front() == "ros2") {
      const auto it = listings.find(cmd.at(1));
      return it == listings.end() ? ExecResult{127, "", "no such listing"} : it->second;
    }
    return LiveSubprocessExecutor::run(cmd, cwd, timeout_s, env);
  }
};

// Login shells read the profile of HOME; an empty one keeps them quick and
// the same on every host (a user profile may do slow work, and a shell
// stopped in the middle of it can leave that work's locks behind).
struct QuietHome {
  // The folder has to be declared before the variable: members are built in declaration order and
  // `home` takes its value from `dir`. Destruction runs the other way, so the folder outlives the
  // override.
  test_support::TempDir dir;
  test_support::ScopedEnv home{"HOME", dir.path().string()};
};

// A workspace whose setup puts a fake ros2 first on PATH. Its `launch`
// writes what it was given into calls/, prints coloured lines ended by CR LF
// (the last one without an ending) and runs until SIGINT; `bag record`
// makes its output folder with one file and runs until SIGINT.
fs::path fake_workspace(const fs::path& root, const std::string& launch_body = "") {
  // The fake lives outside install/, so only sourcing setup.bash makes it reachable. A workspace
  // whose setup file is removed therefore never gets as far as the fake launch.
  const fs::path bin = root / "fakebin";
  fs::create_directories(root / "install");
  fs::create_directories(root / "calls");
  fs::create_directories(bin);
  // Only the folder is quoted; `:$PATH` stays outside the quotes so that the shell expands it when
  // the file is sourced. The quoting matters for roots such as "my ws's".
  util::write_text_file(root / "install" / "setup.bash",
                        "export PATH=" + util::shell_quote(bin.string()) + ":$PATH\n");
  // The script writes to calls/ by relative path, so it relies on being started in the workspace
  // root. Bash holds a trap back until a foreground command ends, but `wait` is interrupted at
  // once, hence the sleep in the background. `launch_body` runs after the arguments are stored and
  // before the normal output, so a body that exits replaces the long-running part. `$$` is the pid
  // the launch was started with, because `exec` keeps it.
  write_program(bin / "ros2", R"SH(#!/bin/bash
wait_for_int() { trap 'exit 0' INT; while :; do sleep 1 & wait $!; done; }
case "$1" in
launch)
  echo $$ > calls/launch.pid
  echo "$ROS_DOMAIN_ID" > calls/launch.domain
  pwd > calls/launch.cwd
  shift; printf '%s\n' "$@" > calls/launch.args
)SH" + launch_body + R"SH(
  printf '\033[32m[INFO] [launch]: All log files\033[0m\r\n[INFO] [robot_state_publisher-1]: process started\rno ending'
  wait_for_int ;;
bag)
  echo "$ROS_DOMAIN_ID" > calls/bag.domain
  printf '%s\n' "$@" > calls/bag.args
  out="${@: -1}"; mkdir -p "$out"; echo recorded > "$out/metadata.yaml"
  wait_for_int ;;
esac
exit 3
)SH");
  return root;
}

// An observer that waits until the recorder has written (so the bag is
// there before it is stopped), records its arguments and writes `doc`.
std::string observer_writing(const std::string& doc) {
  // The arguments are saved before the wait, so they are there even if no bag appears; after 20
  // seconds the document is written anyway. `doc` sits in a raw triple-quoted Python string:
  // backslashes pass unchanged, but it must not contain three single quotes in a row.
  return "import sys, os, time, json\n"
         "args = sys.argv[1:]\n"
         "json.dump({'args': args, 'domain': os.environ.get('ROS_DOMAIN_ID'), 'cwd': os.getcwd()},"
         " open('calls/observer.json', 'w'))\n"
         "t = time.monotonic()\n"
         "while not os.path.exists('verify_artifacts/mission_bag/metadata.yaml') and time.monotonic() - t < 20:\n"
         "    time.sleep(0.01)\n"
         "open(args[args.index('--out') + 1], 'w').write(r'''" + doc + "''')\n";
}

// A final line ending adds no empty line: "a\nb" and "a\nb\n" both give {"a", "b"}. Blank lines in
// between are kept, and an empty file gives no lines.
std::vector<std::string> file_lines(const fs::path& file) {
  std::vector<std::string> out;
  std::string text = util::read_text_file(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // When no line ending is left, `end` is npos and the oversized count is clamped by substr to
    // the rest of the text.
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

// Shortens the polling and stopping times only. The observer's margin keeps its default, which the
// full-run test relies on when it checks the observer's bound.
ScriptedExecutor fast_executor(std::optional<int> domain) {
  ScriptedExecutor ex(domain);
  ex.timings.settle_poll_s = 0.02;
  ex.timings.terminate_grace_s = 5.0;
  ex.timings.kill_wait_s = 2.0;
  return ex;
}

TEST(LiveExecutor, CanLaunchAsksToolsInOrderAndRemembersEachAnswer) {
  // Records the names the inherited probe is asked, searching a fake PATH.
  class Probing : public LiveSubprocessExecutor {
   public:
    using LiveSubprocessExecutor::LiveSubprocessExecutor;
    // Holds the look-ups that really reach the probe, so comparing it with the expected list shows
    // both the order and where the search stopped.
    std::vector<std::string> asked;
    bool available(const std::string& tool) override {
      asked.push_back(tool);
      return SubprocessExecutor::available(tool);
    }
  };
  // ros2 and colcon are both required, then one simulator out of gz, gazebo and ign is enough. The
  // search ends as soon as the answer is settled: with ros2 and gz installed but no colcon, gz is
  // never asked for.
  const struct {
    std::set<std::string> installed;
    bool can;
    std::vector<std::string> asked;
  } cases[] = {
      {{"ros2", "colcon", "ign"}, true, {"ros2", "colcon", "gz", "gazebo", "ign"}},
      {{"ros2", "colcon", "gz"}, true, {"ros2", "colcon", "gz"}},
      {{"ros2", "colcon", "gazebo"}, true, {"ros2", "colcon", "gz", "gazebo"}},
      {{"ros2", "gz"}, false, {"ros2", "colcon"}},
      {{"colcon", "gz"}, false, {"ros2"}},
      {{"ros2", "colcon"}, false, {"ros2", "colcon", "gz", "gazebo", "ign"}},
  };
  for (const auto& c : cases) {
    test_support::TempDir tmp;
    for (const std::string& tool : c.installed) write_program(tmp.path() / tool, "#!/bin/sh\n");
    // PATH holds nothing but the temporary folder, so tools installed on the host cannot change
    // the result. The look-up only has to find the scripts; they are not run.
    const test_support::ScopedEnv path("PATH", tmp.path().string());
    Probing ex(std::nullopt, /*can_launch_live=*/true);
    EXPECT_EQ(ex.can_launch(), c.can) << *c.installed.begin();
    EXPECT_EQ(ex.asked, c.asked);
  }

  // Tools installed after the first answer stay unknown to that executor.
  test_support::TempDir tmp;
  const test_support::ScopedEnv path("PATH", tmp.path().string());
  LiveSubprocessExecutor early;
  EXPECT_FALSE(early.can_launch());
  for (const char* tool : {"ros2", "colcon", "gz"}) write_program(tmp.path() / tool, "#!/bin/sh\n");
  // The first call already stored "no" for ros2, so the new files change nothing here. A fresh
  // executor, asked next, has no stored answers and finds all three.
  EXPECT_FALSE(early.can_launch());
  EXPECT_TRUE(LiveSubprocessExecutor().can_launch());
}

TEST(LiveExecutor, DomainIdsAreDrawnFromOneTo232UnlessPinned) {
  const LiveSubprocessExecutor drawing;
  std::set<int> seen;
  // With uniform draws, the chance that 5000 of them miss one given value is (231/232)^5000, about
  // 4 in 10 billion. That is why both ends of the range can be demanded below without a flaky
  // test.
  for (int i = 0; i < 5000; ++i) seen.insert(drawing.run_domain_id());
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), 232);
  EXPECT_GT(seen.size(), 200u);
  // A drawn id is not stored in the executor, so each call draws again. Code that needs one id for
  // a whole run must draw once and pass it on.
  EXPECT_FALSE(drawing.ros_domain_id.has_value());
  // A pinned id is returned as it is, with no range check, even for 233 and -1. Zero counts as
  // pinned, so the test must be for presence and not for a non-zero value.
  for (const int pinned : {0, 42, 232, 233, -1}) {
    const LiveSubprocessExecutor ex(pinned);
    EXPECT_EQ(ex.run_domain_id(), pinned);
  }
}

TEST(LiveExecutor, StripAnsiRemovesOnlyColourSequences) {
  // A sequence goes only if it ends in `m`, with or without parameters. Line erasing (`K`) and the
  // window title sequence stay untouched.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"\x1b[1;32mactive\x1b[0m", "active"},
      {"a\x1b[mb", "ab"},
      {"\x1b[2Kline", "\x1b[2Kline"},
      {"plain text", "plain text"},
      {"\x1b[38;5;196mred\x1b[0m and \x1b[1mbold", "red and bold"},
      {"\x1b]0;title\x07", "\x1b]0;title\x07"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(LiveExecutor, ListingsAreParsedLineByLine) {
  // Lines are trimmed first and dropped if nothing is left, so the line holding only a tab gives
  // no node.
  EXPECT_EQ(parse_node_listing("/robot_state_publisher\n\n   /controller_manager  \n\t\n/spawner\n"),
            (std::vector<std::string>{"/robot_state_publisher", "/controller_manager", "/spawner"}));
  const std::map<std::string, std::string> controllers = parse_controller_listing(
      strip_ansi("joint_state_broadcaster[joint_state_broadcaster/JointStateBroadcaster] \x1b[92mactive\x1b[0m\n"
                  "\n"
                  "arm_controller [joint_trajectory_controller/JointTrajectoryController]   inactive  \n"
                  "lonely\n"
                  "  diff_drive_controller\tunconfigured\n"
                  "arm_controller[x/Y] active\n"));
  // The name ends at the bracket or the blank, and the state is the last word of the row. "lonely"
  // has no state and is skipped. arm_controller appears twice, and the later "active" replaces
  // "inactive".
  EXPECT_EQ(controllers, (std::map<std::string, std::string>{{"joint_state_broadcaster", "active"},
                                                             {"arm_controller", "active"},
                                                             {"diff_drive_controller", "unconfigured"}}));
}

TEST(LiveExecutor, ObservationFilesFillTheirMembers) {
  test_support::TempDir tmp;
  // `result` is taken by value, so every read starts from the defaults or from a copy of what the
  // caller passed, and no case can leak into the next.
  const auto read = [&](const std::string& text, LiveBringupResult result = {}) {
    read_observation_file(tmp.write("observation.json", text), result);
    return result;
  };
  {
    // NaN and -Infinity are not valid JSON, but Python's json module writes them, so the reader
    // has to accept them. A null member counts as absent.
    const LiveBringupResult r = read(
        R"({"tf_edges": [["map", "odom"]], "joint_states": {"a": NaN, "b": -Infinity}, "node_names": ["n"], )"
        R"("odom_pose": null, "costmap": null, "error": null})");
    EXPECT_EQ(r.tf_edges, (std::vector<std::pair<std::string, std::string>>{{"map", "odom"}}));
    EXPECT_TRUE(std::isnan(r.joint_states.at("a")));
    EXPECT_EQ(r.joint_states.at("b"), -INFINITY);
    EXPECT_EQ(r.node_names, std::vector<std::string>{"n"});
    EXPECT_FALSE(r.mission_evidence);
    EXPECT_FALSE(r.costmap);
    EXPECT_FALSE(r.observer_error);
  }
  {
    // Absent members keep their defaults; names already listed stay.
    LiveBringupResult listed;
    // Names from the listing win over those in the file: the result keeps "/listed" and "/file" is
    // dropped.
    listed.node_names = {"/listed"};
    const LiveBringupResult r = read(R"({"node_names": ["/file"], "odom_pose": {"x": 1.5, "y": -2.0}})", listed);
    EXPECT_EQ(r.node_names, std::vector<std::string>{"/listed"});
    EXPECT_EQ(r.mission_evidence->final_pose, std::pair(1.5, -2.0));
    EXPECT_TRUE(r.tf_edges.empty() && r.joint_states.empty());
  }
  // A file that does not read sets none of the fields.
  LiveBringupResult before;
  before.joint_states = {{"kept", 1.0}};
  // The last two texts begin with a good tf_edges and fail on a later member. They show that
  // nothing is assigned until the whole document has been converted; otherwise the edge from a to
  // b would be left behind.
  for (const char* broken : {"", "{\"tf_edges\": [", "[1, 2]", R"({"tf_edges": [["only"]]})",
                             R"({"tf_edges": [["a", "b"]], "odom_pose": {"x": 1}})",
                             R"({"tf_edges": [["a", "b"]], "joint_states": {"j": "high"}})"}) {
    LiveBringupResult r = before;
    EXPECT_THROW(read_observation_file(tmp.write("observation.json", broken), r), std::runtime_error) << broken;
    EXPECT_TRUE(r.tf_edges.empty()) << broken;
    EXPECT_EQ(r.joint_states, before.joint_states) << broken;
  }
}

TEST(LiveExecutor, CommandTextsQuoteEveryInsertedWord) {
  // Without launch arguments the text still ends in a blank, which the shell ignores.
  EXPECT_EQ(launch_command_text("/ws", "robot_bringup", {}),
            "source /ws/install/setup.bash && exec ros2 launch robot_bringup bringup.launch.py ");
  // A single quote cannot stand inside single quotes, so the quoting closes them, adds the quote
  // in double quotes and opens them again. Words without special characters, such as
  // use_rviz:=false, stay bare.
  EXPECT_EQ(launch_command_text("/my ws/it's", "r", {"gz_args:=-s -r --headless-rendering empty.sdf", "use_rviz:=false"}),
            "source '/my ws/it'\"'\"'s/install/setup.bash' && exec ros2 launch r bringup.launch.py "
            "'gz_args:=-s -r --headless-rendering empty.sdf' use_rviz:=false");
  // Quoted, the package name reaches ros2 as plain text and is not run as a command substitution.
  // The empty argument needs '' or it would vanish from the argument list.
  EXPECT_EQ(launch_command_text("/ws", "$(reboot)", {""}),
            "source /ws/install/setup.bash && exec ros2 launch '$(reboot)' bringup.launch.py ''");
  EXPECT_EQ(bag_record_command_text("rel/ws", "rel/ws/verify_artifacts/mission bag"),
            "source rel/ws/install/setup.bash && exec ros2 bag record -a -o 'rel/ws/verify_artifacts/mission bag'");
}

TEST(LiveExecutor, BagRecordingIsRefusedWithoutRos2OrWhenTheFolderExists) {
  const QuietHome home;
  test_support::TempDir tmp;
  const fs::path ws = fake_workspace(tmp.path() / "ws");
  const EnvOverlay env = {{"ROS_DOMAIN_ID", "7"}};
  {
    ScriptedExecutor ex;
    ex.tools = {};
    // The tool is checked before any folder is made, so a refusal leaves no verify_artifacts
    // behind.
    EXPECT_FALSE(ex.start_bag_recording(ws, ws / "verify_artifacts" / "mission_bag", env));
    EXPECT_FALSE(fs::exists(ws / "verify_artifacts"));
  }
  for (const bool plain_file : {false, true}) {
    const fs::path bag = ws / (plain_file ? "file_bag" : "dir_bag");
    // Both branches of the conditional must have the same type; the cast drops the bool that
    // create_directories returns.
    plain_file ? util::write_text_file(bag, "x") : (void)fs::create_directories(bag);
    ScriptedExecutor ex;
    EXPECT_FALSE(ex.start_bag_recording(ws, bag, env));
  }
  {
    // No shell to start: none, yet the parent is there.
    const test_support::ScopedEnv path("PATH", (tmp.path() / "nothing").string());
    // The scripted look-up still reports ros2 although PATH leads nowhere, so the call gets past
    // the tool check and fails only when it starts the shell.
    ScriptedExecutor ex;
    EXPECT_FALSE(ex.start_bag_recording(ws, ws / "first" / "second" / "bag", env));
    EXPECT_TRUE(fs::is_directory(ws / "first" / "second"));
    EXPECT_FALSE(fs::exists(ws / "first" / "second" / "bag"));
  }
  ScriptedExecutor ex;
  std::optional<ChildHandle> recorder = ex.start_bag_recording(ws, ws / "verify_artifacts" / "mission_bag", env);
  ASSERT_TRUE(recorder);
  // Stopping the recorder before this file exists could hit the shell while it is still reading
  // its setup, and the files checked below would then be missing.
  ASSERT_TRUE(eventually([&] { return fs::exists(ws / "verify_artifacts" / "mission_bag" / "metadata.yaml"); }));
  stop_child(*recorder, 5.0, 2.0);
  EXPECT_TRUE(recorder->poll());
  EXPECT_EQ(file_lines(ws / "calls" / "bag.domain"), std::vector<std::string>{"7"});
  // Here the fake keeps its subcommand, so "bag" comes first; its launch branch shifts the
  // subcommand away.
  EXPECT_EQ(file_lines(ws / "calls" / "bag.args"),
            (std::vector<std::string>{"bag", "record", "-a", "-o", (ws / "verify_artifacts" / "mission_bag").string()}));
}

TEST(LiveExecutor, TerminateStopsTheWholeGroupAndEscalates) {
  test_support::TempDir tmp;
  const fs::path marks = tmp.path() / "marks";
  // A leader and a child of its group; the leader's SIGINT handler writes
  // one line per signal it gets.
  const auto start = [&](const std::string& leader) {
    // The leader gets a process group of its own, so its pid is also the group id and a signal to
    // the group does not reach the test.
    const fs::path script = write_program(tmp.path() / "group.py", leader);
    return ChildHandle(util::spawn_process(
        {.program = "/usr/bin/python3", .args = {script.string(), marks.string()}, .own_process_group = true}));
  };
  // The sleep outlasts every wait in this test, so if it is gone early, a signal ended it. Its pid
  // goes to a file because only the leader knows it.
  const std::string prelude =
      "import os, signal, subprocess, sys, time\n"
      "marks = sys.argv[1]\n"
      "child = subprocess.Popen(['sleep', '300'])\n"
      "open(marks + '.child', 'w').write(str(child.pid))\n";

  // Obeys SIGINT: exactly one signal reaches it, well before the grace time.
  {
    ChildHandle proc = start(prelude +
                             "def on_int(*_):\n"
                             "    open(marks, 'a').write('INT\\n')\n"
                             "    sys.exit(0)\n"
                             "signal.signal(signal.SIGINT, on_int)\n"
                             "open(marks + '.ready', 'w')\n"
                             "while True: time.sleep(0.05)\n");
    // The ready file is made after the handler is installed. An earlier SIGINT would raise
    // KeyboardInterrupt in Python and leave no mark.
    ASSERT_TRUE(eventually([&] { return fs::exists(marks.string() + ".ready"); }));
    const auto started = Clock::now();
    stop_child(proc, 30.0, 5.0);
    // Well under the 30 second grace time, so stop_child returned when the leader ended and did
    // not sit the time out.
    EXPECT_LT(since(started), 20.0);
    EXPECT_TRUE(proc.poll());
    EXPECT_EQ(file_lines(marks), std::vector<std::string>{"INT"});
    // The group's other member got the SIGINT as well.
    const pid_t child = std::stoi(util::read_text_file(marks.string() + ".child"));
    EXPECT_TRUE(eventually([&] {
      const auto entry = test_support::process_entry(child);
      // Once its leader is gone the child is reaped by another process, perhaps late or not at
      // all, so a zombie counts as ended.
      return !entry || entry->state == 'Z';
    }));
  }
  // The handler appends to `marks`, and a leftover ready file would end the next wait before the
  // new leader is set up. The child's pid file may stay, as it is overwritten.
  fs::remove(marks);
  fs::remove(marks.string() + ".ready");
  // Ignores SIGINT, and so does its child: SIGKILL to the group after the
  // grace time, within the kill wait.
  {
    // SIGINT is ignored before the prelude starts the child, because an ignored signal stays
    // ignored across fork and exec. In the other order the child would die from the SIGINT and the
    // escalation would not be tested on it.
    ChildHandle proc = start(
        "import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\n" + prelude +
        "open(marks + '.ready', 'w')\n"
        "while True: time.sleep(0.05)\n");
    ASSERT_TRUE(eventually([&] { return fs::exists(marks.string() + ".ready"); }));
    const auto started = Clock::now();
    stop_child(proc, 0.3, 10.0);
    const double took = since(started);
    EXPECT_GE(took, 0.3);
    // The upper bound is the grace time plus the kill wait: 0.3 + 10.0.
    EXPECT_LT(took, 10.3);
    ASSERT_TRUE(proc.poll());
    // Death by a signal is reported as the negative signal number, here -9.
    EXPECT_EQ(util::exit_code(*proc.wait_status()), -SIGKILL);
    const pid_t child = std::stoi(util::read_text_file(marks.string() + ".child"));
    EXPECT_TRUE(eventually([&] {
      const auto entry = test_support::process_entry(child);
      return !entry || entry->state == 'Z';
    }));
  }
  fs::remove(marks.string() + ".ready");
  // Already ended: nothing is signalled, so the rest of its group lives on.
  {
    ChildHandle proc = start(prelude + "open(marks + '.ready', 'w')\n");
    // The leader exits right after its prelude, while its sleep stays in the group. Its end has to
    // be noticed here, before stop_child is called.
    ASSERT_TRUE(eventually([&] { return proc.poll(); }));
    const pid_t child = std::stoi(util::read_text_file(marks.string() + ".child"));
    stop_child(proc, 5.0, 1.0);
    const auto entry = test_support::process_entry(child);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->state, 'Z');
    ::kill(child, SIGKILL);
  }
  // A child in this process's own group is refused, and lives on.
  {
    // Without own_process_group the child shares the test's group, and a signal to that group
    // would hit the test itself. stop_child therefore throws and signals nothing.
    ChildHandle same_group(util::spawn_process({.program = "/bin/sleep", .args = {"300"}}));
    EXPECT_THROW(stop_child(same_group, 1.0, 1.0), std::invalid_argument);
    EXPECT_FALSE(same_group.poll());
    ::kill(same_group.pid(), SIGKILL);
    EXPECT_TRUE(same_group.wait_for(20.0));
  }
}

TEST(LiveExecutor, AFullRunGathersTheGraphUnderOneDomain) {
  const QuietHome home;
  test_support::TempDir tmp;
  // Blank and quote in the path; given relative to the working directory.
  const fs::path ws = fake_workspace(tmp.path() / "my ws's");
  const test_support::ScopedCwd cwd(tmp.path());
  // Zero is a real domain id, so this run also shows that it is passed on and not mistaken for
  // "unset".
  ScriptedExecutor ex = fast_executor(0);
  ex.listings["node"] = {0, "\n/robot_state_publisher\n  /controller_manager \n\n", ""};
  ex.listings["control"] = {0,
                            "joint_state_broadcaster[joint_state_broadcaster/JointStateBroadcaster] "
                            "\x1b[92mactive\x1b[0m\ndiff_drive_controller[diff_drive_controller/DiffDriveController] "
                            "\x1b[93minactive\x1b[0m\n",
                            ""};
  // "/ignored" must lose to the node listing, which succeeds here. The error text stands beside
  // good data, and both have to arrive in the result.
  ex.observer_script = tmp.write(
      "observer.py", observer_writing(R"({"tf_edges": [["base_link", "wheel"], ["odom", "base_link"]], )"
                                      R"("joint_states": {"wheel_joint": NaN, "arm": 0.5}, "node_names": ["/ignored"], )"
                                      R"("odom_pose": {"x": 1.5, "y": -2.0}, )"
                                      R"("costmap": {"width": 2, "height": 1, "unknown": 0, "free": 1, "lethal": 1, "total": 2}, )"
                                      R"("error": "RuntimeError: late"})"));
  const std::vector<std::string> args = {"gz_args:=-s -r --headless-rendering empty.sdf", "use_rviz:=false"};
  const LiveBringupResult r =
      ex.launch_and_observe("my ws's", "robot_bringup", {.settle_time = 1.0, .observe_time = 0.5, .launch_args = args});

  EXPECT_TRUE(r.launched);
  EXPECT_TRUE(r.survived_settle);
  EXPECT_EQ(r.ros_domain_id, 0);
  EXPECT_EQ(file_lines(ws / "calls" / "launch.domain"), std::vector<std::string>{"0"});
  EXPECT_EQ(file_lines(ws / "calls" / "launch.cwd"), std::vector<std::string>{fs::canonical(ws).string()});
  std::vector<std::string> launch_args = {"robot_bringup", "bringup.launch.py"};
  launch_args.insert(launch_args.end(), args.begin(), args.end());
  EXPECT_EQ(file_lines(ws / "calls" / "launch.args"), launch_args);
  // CR LF ends one line and a lone CR ends one too. "no ending" has no line ending after it and is
  // not in the log of this run. Colours are kept in the log, unlike in the parsed listings.
  EXPECT_EQ(r.launch_log,
            "\x1b[32m[INFO] [launch]: All log files\x1b[0m\n[INFO] [robot_state_publisher-1]: process started");

  EXPECT_EQ(r.node_names, (std::vector<std::string>{"/robot_state_publisher", "/controller_manager"}));
  EXPECT_EQ(r.controllers, (std::map<std::string, std::string>{{"joint_state_broadcaster", "active"},
                                                               {"diff_drive_controller", "inactive"}}));
  ASSERT_EQ(r.tf_edges.size(), 2u);
  EXPECT_EQ(r.tf_edges[1], (std::pair<std::string, std::string>{"odom", "base_link"}));
  EXPECT_TRUE(std::isnan(r.joint_states.at("wheel_joint")));
  EXPECT_EQ(r.joint_states.at("arm"), 0.5);
  EXPECT_EQ(r.observer_error, "RuntimeError: late");
  ASSERT_TRUE(r.mission_evidence && r.mission_evidence->final_pose);
  EXPECT_EQ(*r.mission_evidence->final_pose, (std::pair<double, double>{1.5, -2.0}));
  ASSERT_TRUE(r.costmap);
  EXPECT_EQ((*r.costmap)["lethal"], 1);
  const fs::path bag = fs::absolute(ws).lexically_normal() / "verify_artifacts" / "mission_bag";
  // The path is reported as absolute although the workspace was given relative to the working
  // directory.
  EXPECT_EQ(r.recording_paths, (std::map<std::string, std::string>{{"bag", bag.string()}}));
  EXPECT_EQ(file_lines(ws / "calls" / "bag.domain"), std::vector<std::string>{"0"});

  // Listings and observer: the workspace as working directory, their
  // bounds, the domain overlay; the observer with its two options.
  ASSERT_EQ(ex.calls.size(), 3u);
  EXPECT_EQ(ex.calls[0].cmd, (std::vector<std::string>{"ros2", "node", "list"}));
  EXPECT_EQ(ex.calls[1].cmd, (std::vector<std::string>{"ros2", "control", "list_controllers"}));
  for (const Call& call : ex.calls) {
    EXPECT_EQ(call.cwd, fs::absolute(ws).lexically_normal());
    EXPECT_EQ(call.env, (EnvOverlay{{"ROS_DOMAIN_ID", "0"}}));
  }
  EXPECT_EQ(ex.calls[0].timeout_s, 10.0);
  // The observe time plus the observer's default margin: 0.5 + 20.
  EXPECT_EQ(ex.calls[2].timeout_s, 20.5);
  const Json observed = Json::parse(util::read_text_file(ws / "calls" / "observer.json"));
  EXPECT_EQ(observed["domain"], "0");
  ASSERT_EQ(observed["args"].size(), 4u);
  EXPECT_EQ(observed["args"][0], "--duration");
  EXPECT_EQ(observed["args"][1], "0.5");
  EXPECT_EQ(observed["args"][2], "--out");
  EXPECT_FALSE(fs::exists(observed["args"][3].get<std::string>()));  // its folder is removed

  // The launch's group is gone.
  const pid_t launch = std::stoi(util::read_text_file(ws / "calls" / "launch.pid"));
  // Signal 0 only asks whether the group still has a member. The fake's background sleep may
  // outlive it by up to a second, hence the polling.
  EXPECT_TRUE(eventually([&] { return ::kill(-launch, 0) != 0; }));

  // A second run finds the bag folder and records nothing.
  ScriptedExecutor again = fast_executor(std::nullopt);
  again.listings = ex.listings;
  again.observer_script = ex.observer_script;
  // With the old file gone, its absence after the second run proves that no recorder was started.
  // The observer does not wait this time, since the first run's bag is still there.
  fs::remove(ws / "calls" / "bag.domain");
  const LiveBringupResult second = again.launch_and_observe(ws, "robot_bringup", {.settle_time = 0.2, .observe_time = 0.0});
  EXPECT_TRUE(second.recording_paths.empty());
  EXPECT_FALSE(fs::exists(ws / "calls" / "bag.domain"));
  EXPECT_GE(second.ros_domain_id, 1);
  EXPECT_LE(second.ros_domain_id, 232);
  // The second launch overwrote this file, so the id that was reported is the one the launch
  // really got.
  EXPECT_EQ(file_lines(ws / "calls" / "launch.domain"), std::vector<std::string>{std::to_string(second.ros_domain_id)});
}

TEST(LiveExecutor, ALaunchThatEndsWhileSettlingIsReportedAtOnce) {
  // Standard error lands in the same log as standard output, a byte that is not UTF-8 becomes
  // U+FFFD (EF BF BD), and exit code 0 counts as not surviving just like 1. Without a setup file,
  // `&&` keeps ros2 from being started at all.
  const struct {
    const char* name;
    bool setup;
    std::string launch_body;
    std::string log_ends;
  } cases[] = {
      {"no setup", false, "", "install/setup.bash: No such file or directory"},
      {"exits 0", true, "printf 'first\\r\\nbye'; exit 0", "first\nbye"},
      {"exits 1", true, "echo '[FATAL] died' >&2; exit 1", "[FATAL] died"},
      {"undecodable byte", true, "printf 'bad \\377 byte\\n'; exit 1", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuietHome home;
    test_support::TempDir tmp;
    const fs::path ws = fake_workspace(tmp.path() / "ws", c.launch_body);
    if (!c.setup) fs::remove(ws / "install" / "setup.bash");
    ScriptedExecutor ex = fast_executor(9);
    const auto started = Clock::now();
    const LiveBringupResult r = ex.launch_and_observe(ws, "robot_bringup", {.settle_time = 60.0});
    // Far below the settle time of 60 seconds, so the end of the launch is noticed by polling and
    // not after a full sleep.
    EXPECT_LT(since(started), 30.0);
    // `launched` says only that the process was started; whether it stayed up is told by
    // survived_settle.
    EXPECT_TRUE(r.launched);
    EXPECT_FALSE(r.survived_settle);
    EXPECT_EQ(r.ros_domain_id, 9);
    // Output that ends without a line ending still gives its last line.
    EXPECT_TRUE(r.launch_log.ends_with(c.log_ends)) << r.launch_log;
    // Neither listings nor observer were asked for, and the missing verify_artifacts below shows
    // that the recorder was not started either.
    EXPECT_TRUE(ex.calls.empty());
    EXPECT_TRUE(r.node_names.empty() && r.controllers.empty() && r.recording_paths.empty());
    EXPECT_FALSE(r.observer_error);
    EXPECT_FALSE(fs::exists(ws / "verify_artifacts"));
  }
  // No settle time: one look right after the start.
  const QuietHome home;
  test_support::TempDir tmp;
  const fs::path ws = fake_workspace(tmp.path() / "ws");
  ScriptedExecutor ex = fast_executor(9);
  // This observer writes no file; the case looks only at the settle result.
  ex.observer_script = tmp.write("observer.py", "import sys\n");
  const LiveBringupResult r = ex.launch_and_observe(ws, "robot_bringup", {.settle_time = 0.0, .observe_time = 0.0});
  EXPECT_TRUE(r.survived_settle);
}

TEST(LiveExecutor, ObserverFailuresAreReportedNotRaised) {
  // Exit code 124 stands for a run cut off by its time limit and 127 for a program that could not
  // be started. An observer that leaves an empty file gets the other message, since there is
  // output but it does not parse.
  const struct {
    const char* name;
    std::string script;  // empty: no interpreter to start
    std::string error_starts;
    bool listing_fails;
    std::vector<std::string> nodes;
  } cases[] = {
      {"overruns", "import time\nprint('working')\ntime.sleep(300)\n", "observer produced no output (exit 124): ", false,
       {"/listed"}},
      {"cannot start", "", "observer produced no output (exit 127): ", false, {"/listed"}},
      {"writes nothing", "import sys\nsys.stderr.write('x' * 600 + 'tail')\nsys.exit(3)\n",
       "observer produced no output (exit 3): ", false, {"/listed"}},
      {"empty file", "import sys\nopen(sys.argv[sys.argv.index('--out') + 1], 'w')\n",
       "could not read observer output: ", false, {"/listed"}},
      {"file names when the listing fails",
       "import sys\nopen(sys.argv[sys.argv.index('--out') + 1], 'w').write('{\"node_names\": [\"/a\", \"/b\"], "
       "\"error\": null}')\n",
       "", true, {"/a", "/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QuietHome home;
    test_support::TempDir tmp;
    const fs::path ws = fake_workspace(tmp.path() / "ws");
    ScriptedExecutor ex = fast_executor(3);
    // Only the overrun waits out its bound; the others end by themselves,
    // and a busy machine can take more than a second to start Python.
    const bool overruns = std::string_view(c.name) == "overruns";
    // The overrun is cut off after 0.2 + 0.5 = 0.7 seconds, the observe time plus this margin.
    ex.timings.observer_margin_s = overruns ? 0.5 : 60.0;
    ex.listings["node"] = c.listing_fails ? ExecResult{124, "", "timed out after 10.0s"} : ExecResult{0, "/listed\n", ""};
    if (c.script.empty()) {
      ex.python = (tmp.path() / "no-python").string();
    } else {
      ex.observer_script = tmp.write("observer.py", c.script);
    }
    const LiveBringupResult r = ex.launch_and_observe(ws, "robot_bringup", {.settle_time = 0.1, .observe_time = 0.2});
    EXPECT_TRUE(r.survived_settle);
    if (c.error_starts.empty()) {
      EXPECT_FALSE(r.observer_error);
    } else {
      ASSERT_TRUE(r.observer_error);
      // rfind with position 0 can only match at the very start, so this is a prefix test.
      EXPECT_EQ(r.observer_error->rfind(c.error_starts, 0), 0u) << *r.observer_error;
      // At most 500 bytes of the observer's output follow the prefix. The case that writes 604
      // bytes to standard error would break this if they were copied whole.
      EXPECT_LE(r.observer_error->size(), c.error_starts.size() + 500);
    }
    // The names in the file are used only when the listing gave none, as in the last case, where
    // it fails with code 124.
    EXPECT_EQ(r.node_names, c.nodes);
    EXPECT_TRUE(r.tf_edges.empty());
  }
}

}  // namespace
}  // namespace vantorel::ros2::verify
