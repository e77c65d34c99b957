#include "vantorel/cli/preview_command.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "test_support/processes.h"
#include "test_support/test_support.h"
#include "vantorel/cli/cli_run_test.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Polls `condition` until it holds or `seconds` pass.
bool eventually(const std::function<bool()>& condition, double seconds = 30.0) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool group_gone(pid_t group) { return ::kill(-group, 0) == -1 && errno == ESRCH; }

TEST(PreviewLaunch, TheRobotComesFromTheFolderName) {
  const std::pair<const char*, const char*> cases[] = {
      {"out/arm_ws", "arm"}, {"out/arm", "arm"}, {"robot_ws_ws", "robot_ws"}, {"out/arm_ws/", "arm"}, {"_ws", ""}};
  for (const auto& [dir, robot] : cases) EXPECT_EQ(preview_robot_name(dir), robot) << dir;
}

// A renamed folder still launches its robot's packages: the description
// package holding the URDF names the robot.
TEST(PreviewLaunch, TheRobotComesFromTheDescriptionsPackage) {
  test_support::TempDir tmp;
  tmp.write("copy_of_ws/src/rover_description/urdf/rover.urdf", "<robot name=\"r\"/>");
  tmp.write("copy_of_ws/src/rover_bringup/package.xml", "<package/>");
  EXPECT_EQ(preview_robot_name(tmp.path() / "copy_of_ws"), "rover");
  EXPECT_EQ(preview_launch(tmp.path() / "copy_of_ws", "bringup").package, "rover_bringup");
  // A description package without a URDF names nothing.
  tmp.write("arm_ws/src/other_description/package.xml", "<package/>");
  EXPECT_EQ(preview_robot_name(tmp.path() / "arm_ws"), "arm");
  // With two described robots the folder's wins, else the first by name.
  tmp.write("b_ws/src/a_description/urdf/a.urdf", "<robot name=\"a\"/>");
  tmp.write("b_ws/src/b_description/urdf/b.urdf", "<robot name=\"b\"/>");
  EXPECT_EQ(preview_robot_name(tmp.path() / "b_ws"), "b");
  fs::rename(tmp.path() / "b_ws", tmp.path() / "c_ws");
  EXPECT_EQ(preview_robot_name(tmp.path() / "c_ws"), "a");
}

TEST(PreviewLaunch, EachModeHasItsPackageFileAndArguments) {
  const std::string setup = fs::absolute("out/arm_ws/install/setup.bash").string();
  struct Case {
    const char* mode;
    const char* tail;
  };
  const Case cases[] = {{"bringup", "arm_bringup bringup.launch.py"},
                        {"rviz", "arm_description display.launch.py"},
                        {"watch", "arm_description watch_rviz.launch.py"},
                        {"moveit", "arm_moveit_config demo.launch.py use_rviz_sim:=true"}};
  for (const Case& c : cases) {
    const PreviewLaunch launch = preview_launch("out/arm_ws", c.mode);
    EXPECT_EQ(launch.command_text, "source " + setup + " && exec ros2 launch " + c.tail) << c.mode;
    EXPECT_EQ(launch.announced, std::string("ros2 launch ") + c.tail) << c.mode;
  }
}

TEST(PreviewLaunch, WordsWithBlanksAndQuotesAreQuotedForTheShellOnly) {
  const PreviewLaunch launch = preview_launch("/srv/my dir/it's a_ws", "bringup");
  EXPECT_EQ(launch.command_text,
            "source '/srv/my dir/it'\"'\"'s a_ws/install/setup.bash' && exec ros2 launch 'it'\"'\"'s a_bringup' "
            "bringup.launch.py");
  EXPECT_EQ(launch.announced, "ros2 launch it's a_bringup bringup.launch.py");
}

// A built workspace whose setup puts a fake `ros2` first on PATH; the fake
// logs its working directory and arguments (one per line), then runs `body`.
struct FakeWorkspace {
  test_support::TempDir tmp;
  // The launch runs in a login shell: an empty home keeps the user's own
  // profile (which may wait on locks of its own) out of the test.
  test_support::ScopedEnv home{"HOME", (tmp.path() / "home").string()};
  fs::path ws;
  explicit FakeWorkspace(const std::string& folder, const std::string& body = "exit 0") {
    ws = tmp.path() / folder;
    const fs::path bin = tmp.path() / "bin";
    tmp.write("bin/ros2", "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + log().string() +
                               "'\n" + body + "\n");
    fs::permissions(bin / "ros2", fs::perms::owner_all);
    fs::create_directories(ws / "install");
    util::write_text_file(ws / "install" / "setup.bash", "export PATH='" + bin.string() + "':\"$PATH\"\n");
  }
  fs::path log() const { return tmp.path() / "ros2.log"; }
  std::string ran() const { return fs::exists(log()) ? util::read_text_file(log()) : ""; }
};

struct Preview {
  int status;
  std::string out, err;
};

Preview preview(const std::vector<std::string>& argv, const PreflightSource& preflight = {}) {
  const Args args = testing_cli::parsed(argv);
  std::ostringstream out, err;
  const int status = run_ros2_preview(args, out, err, preflight);
  return {status, out.str(), err.str()};
}

TEST(PreviewCommand, TheLaunchRunsInTheWorkspaceAndItsStatusIsTheCommands) {
  FakeWorkspace fake("it's a_ws", "exit 3");
  const Preview ran = preview({"ros2-preview", fake.ws.string(), "--no-preflight"});
  EXPECT_EQ(ran.status, 3);
  EXPECT_EQ(ran.out, "[OK] launching: ros2 launch it's a_bringup bringup.launch.py  (Ctrl-C to stop)\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(fake.ran(), fs::canonical(fake.ws).string() + "\nlaunch\nit's a_bringup\nbringup.launch.py\n");

  // --rviz-only beats any mode.
  FakeWorkspace arm("arm_ws");
  const Preview rviz = preview({"ros2-preview", arm.ws.string(), "--mode", "moveit", "--rviz-only", "--no-preflight"});
  EXPECT_EQ(rviz.status, 0);
  EXPECT_EQ(arm.ran(), fs::canonical(arm.ws).string() + "\nlaunch\narm_description\ndisplay.launch.py\n");
  const Preview moveit = preview({"ros2-preview", arm.ws.string(), "--mode", "moveit", "--no-preflight"});
  EXPECT_EQ(moveit.out, "[OK] launching: ros2 launch arm_moveit_config demo.launch.py use_rviz_sim:=true  (Ctrl-C "
                        "to stop)\n");
  EXPECT_TRUE(arm.ran().ends_with("\nlaunch\narm_moveit_config\ndemo.launch.py\nuse_rviz_sim:=true\n"));
}

TEST(PreviewCommand, RefusalsComeBeforeAnyLaunch) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  fs::create_directories("out/arm_ws");
  std::vector<ros2::schema::StackPlan> probed;
  const auto blocking = [&](const ros2::schema::StackPlan& plan) {
    probed.push_back(plan);
    return std::vector<ros2::verify::PreflightIssue>{{"sim_launchable", true, "no gz"}};
  };
  // The preflight goes first, even for an unbuilt workspace, with the
  // robot, distro and simulator the command was given.
  const Preview refused = preview({"ros2-preview", "out/arm_ws", "--distro", "jazzy", "--sim", "classic"}, blocking);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "  [preflight/BLOCKING] sim_launchable: no gz\n");
  EXPECT_EQ(refused.err, "error: environment preflight failed -- see BLOCKING issue(s) above\n");
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[0].robot_name, "arm");
  EXPECT_EQ(probed[0].distro, "jazzy");
  EXPECT_EQ(probed[0].sim, "classic");

  const auto clean = [](const auto&) { return std::vector<ros2::verify::PreflightIssue>{}; };
  const Preview unbuilt = preview({"ros2-preview", "out/arm_ws"}, clean);
  EXPECT_EQ(unbuilt.status, 2);
  EXPECT_EQ(unbuilt.out, "  [preflight] OK -- ros2/colcon/Gazebo all resolvable\n");
  EXPECT_EQ(unbuilt.err, "error: out/arm_ws/install/setup.bash not found -- build the workspace first (colcon build)\n");
  const Preview skipped = preview({"ros2-preview", "out/arm_ws", "--no-preflight"}, blocking);
  EXPECT_EQ(skipped.status, 2);
  EXPECT_EQ(skipped.out, "");
  EXPECT_EQ(probed.size(), 1u);
}

bool catches_sigint() {
  struct sigaction current {};
  ::sigaction(SIGINT, nullptr, &current);
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

// A shell in a process group of its own standing for the launch: it logs
// the signals it gets and leaves a file once its traps are set.
pid_t start_child(const test_support::TempDir& tmp, const std::string& traps) {
  util::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", traps + "; echo > '" + (tmp.path() / "ready").string() +
                            "'; while :; do sleep 0.05; done"};
  options.own_process_group = true;
  return util::spawn_process(options);
}

TEST(PreviewStop, AnInterruptEndsInZeroThroughAsManyStepsAsTheChildNeeds) {
  struct Case {
    const char* name;
    const char* traps;
    StopSequence stops;
    std::vector<std::string> signals;
  };
  const Case cases[] = {
      {"obeys the interrupt", "trap 'echo INT >> L; exit 0' INT", {}, {"INT"}},
      {"needs the terminate", "trap 'echo INT >> L' INT; trap 'echo TERM >> L; exit 0' TERM", {0.3, 10.0, 5.0},
       {"INT", "TERM"}},
      {"needs the kill", "trap 'echo INT >> L' INT; trap 'echo TERM >> L' TERM", {0.3, 0.3, 10.0}, {"INT", "TERM"}},
  };
  for (const Case& c : cases) {
    test_support::TempDir tmp;
    test_support::ScopedCwd cwd(tmp.path());
    const pid_t child = start_child(tmp, c.traps);
    // The terminal's Ctrl-C: once the child is ready and the wait catches
    // interrupts, SIGINT to the child's group and to this process.
    std::thread terminal([&] {
      ASSERT_TRUE(eventually([&] { return fs::exists(tmp.path() / "ready") && catches_sigint(); }));
      ::kill(-child, SIGINT);
      ::kill(::getpid(), SIGINT);
    });
    const int status = run_and_wait_for_ctrl_c(child, c.stops);
    terminal.join();
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_FALSE(catches_sigint()) << c.name;
    EXPECT_EQ(test_support::process_entry(child), std::nullopt) << c.name;
    EXPECT_TRUE(eventually([&] { return group_gone(child); })) << c.name;
    std::vector<std::string> seen;
    for (const auto line : util::read_text_file(tmp.path() / "L") | std::views::split('\n')) {
      if (!line.empty()) seen.emplace_back(line.begin(), line.end());
    }
    EXPECT_EQ(seen, c.signals) << c.name;
  }
}

// A Ctrl-C that lands while the launch is still being started is caught,
// not fatal: the launch that then exists is wound down and the result is 0.
TEST(PreviewStop, AnInterruptBeforeTheChildExistsStillStopsIt) {
  test_support::TempDir tmp;
  test_support::ScopedCwd cwd(tmp.path());
  pid_t child = -1;
  const int status = run_and_wait_for_ctrl_c(
      [&] {
        EXPECT_TRUE(catches_sigint());
        ::kill(::getpid(), SIGINT);
        child = start_child(tmp, "trap 'echo TERM >> L; exit 0' TERM");
        return child;
      },
      {0.2, 10.0, 5.0});
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(catches_sigint());
  EXPECT_EQ(test_support::process_entry(child), std::nullopt);
  EXPECT_TRUE(eventually([&] { return group_gone(child); }));
}

TEST(PreviewStop, ChildrenEndingBySignalReportMinusTheSignal) {
  util::SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "kill -TERM $$"};
  EXPECT_EQ(run_and_wait_for_ctrl_c(util::spawn_process(options)), -SIGTERM);
}

// The whole command in a process group of its own, as a terminal's
// foreground job: Ctrl-C to the group ends the launch and the command with 0.
TEST(PreviewCommand, CtrlCToTheForegroundGroupEndsTheCommandWithZero) {
  FakeWorkspace fake("bot_ws", "trap 'echo INT >> \"" + std::string("$0") + ".sig\"; exit 130' INT\n"
                               "echo > \"$0.ready\"\nwhile :; do sleep 0.05; done");
  util::SpawnOptions options;
  options.program = util::program_beside_library("orvanel-urdf", "VANTOREL_CLI_PROGRAM");
  options.args = {"ros2-preview", fake.ws.string(), "--no-preflight"};
  options.own_process_group = true;
  options.stdout_file = fake.tmp.path() / "out.txt";
  const pid_t command = util::spawn_process(options);
  const fs::path ros2 = fake.tmp.path() / "bin" / "ros2";
  const auto catches = [command] {
    const std::string status = util::read_text_file("/proc/" + std::to_string(command) + "/status");
    const auto at = status.find("SigCgt:");
    return at != std::string::npos && (std::stoull(status.substr(at + 7, 24), nullptr, 16) & (1ull << (SIGINT - 1)));
  };
  ASSERT_TRUE(eventually([&] { return fs::exists(ros2.string() + ".ready") && catches(); }));
  ::kill(-command, SIGINT);
  EXPECT_EQ(util::exit_code(util::reap(command)), 0);
  EXPECT_EQ(util::read_text_file(ros2.string() + ".sig"), "INT\n");
  EXPECT_EQ(util::read_text_file(fake.tmp.path() / "out.txt"),
            "[OK] launching: ros2 launch bot_bringup bringup.launch.py  (Ctrl-C to stop)\n");
  EXPECT_TRUE(eventually([&] { return group_gone(command); }));
}

}  // namespace
}  // namespace vantorel::cli
