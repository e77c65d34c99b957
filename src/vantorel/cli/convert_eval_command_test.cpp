#include "vantorel/cli/convert_eval_command.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/test_support.h"
#include "vantorel/util/child_process.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTwoLinkArm = R"(<robot name="two">
  <link name="base"><visual><geometry><box size="0.2 0.2 0.1"/></geometry></visual></link>
  <link name="arm"><visual><origin xyz="0 0 0.3"/><geometry><box size="0.05 0.05 0.4"/></geometry></visual></link>
  <joint name="j" type="revolute"><parent link="base"/><child link="arm"/><origin xyz="0 0 0.05"/>
    <axis xyz="0 0 1"/><limit lower="-1" upper="1" effort="1" velocity="1"/></joint>
</robot>
)";

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran run(const std::vector<std::string>& argv) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = convert_eval_main(argv, out, err);
  return {status, out.str(), err.str()};
}

// A run that scored no robot measured nothing: its table of dashes and
// zeros is printed, and the exit status and a line say that it is no result.
TEST(ConvertEvalCommand, ARunThatScoresNoRobotFails) {
  test_support::TempDir tmp;
  const fs::path empty = tmp.path() / "empty";
  const fs::path robots = tmp.path() / "robots";
  fs::create_directories(empty);
  tmp.write("robots/two/two.urdf", kTwoLinkArm);
  const std::string work = (tmp.path() / "work").string();
  struct Case {
    std::vector<std::string> argv;
    std::string why;
  };
  const Case cases[] = {
      {{"--root", empty.string()}, "no robot description"},
      {{"--root", robots.string(), "--robots", "nosuch"}, "no robot description"},
      {{"--root", robots.string(), "--program", "/bin/false"}, "1 failed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.end(), {"--work", work});
    const Ran ran = run(argv);
    EXPECT_EQ(ran.status, 1) << c.argv[1] << ran.err;
    EXPECT_NE(ran.out.find("| **all** | 0/"), std::string::npos) << ran.out;
    EXPECT_NE(ran.err.find("no robot was scored"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(c.why), std::string::npos) << ran.err;
  }
}

// The JSON report is written after every robot converted: a path no file
// can take is refused before the first conversion.
TEST(ConvertEvalCommand, AnUnwritableJsonPathIsRefusedBeforeTheRun) {
  test_support::TempDir tmp;
  tmp.write("robots/two/two.urdf", kTwoLinkArm);
  const fs::path file = tmp.write("file", "");
  const fs::path work = tmp.path() / "work";
  for (const fs::path& json : {file / "report.json", tmp.path() / "missing" / "report.json"}) {
    SCOPED_TRACE(json.string());
    const Ran ran = run({"--root", (tmp.path() / "robots").string(), "--program", "/bin/false", "--work",
                         work.string(), "--json", json.string()});
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("vantorel-convert-eval: error: argument --json: "), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(fs::exists(work));
  }
  // Without --work a refused run makes no temporary folder either.
  const fs::path temp = tmp.path() / "temp";
  fs::create_directories(temp);
  const test_support::ScopedEnv tmpdir("TMPDIR", temp.string());
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"--root", (tmp.path() / "robots").string(), "--json", (file / "r.json").string()},
        std::vector<std::string>{"--root", (tmp.path() / "nosuch").string()}}) {
    SCOPED_TRACE(argv[1]);
    EXPECT_EQ(run(argv).status, 2);
    EXPECT_TRUE(fs::is_empty(temp));
  }
}

// The other half of the interrupt tests: a run over VANTOREL_EVAL_ROOT whose
// converter is VANTOREL_EVAL_PROGRAM, as the command's program runs it,
// VANTOREL_EVAL_JOBS conversions at once (default 1), in VANTOREL_EVAL_WORK
// when set. Skipped when run on its own.
TEST(ConvertEvalCommand, InterruptedChild) {
  const auto root = util::get_env("VANTOREL_EVAL_ROOT");
  const auto program = util::get_env("VANTOREL_EVAL_PROGRAM");
  if (!root || !program) GTEST_SKIP() << "runs only as the child of the interrupt test";
  std::vector<std::string> argv = {"--root", *root, "--program", *program, "--jobs",
                                   util::get_env("VANTOREL_EVAL_JOBS").value_or("1")};
  if (const auto work = util::get_env("VANTOREL_EVAL_WORK")) argv.insert(argv.end(), {"--work", *work});
  convert_eval_main(argv, std::cout, std::cerr);
  ADD_FAILURE() << "the run was not interrupted";
}

// Stopped in the middle of a conversion, the run ends the conversion with
// it (a converter runs in a process group of its own, which a terminal's
// Ctrl-C does not reach), removes the work folder it made and ends of the
// signal, saying so.
TEST(ConvertEvalCommand, AnInterruptedRunEndsItsConversionsAndLeavesNoWorkFolder) {
  test_support::TempDir tmp;
  tmp.write("robots/two/two.urdf", kTwoLinkArm);
  const fs::path temp = tmp.path() / "temp";
  fs::create_directories(temp);
  const fs::path started = tmp.path() / "converter.pid";
  // A converter that says it started, then works until it is stopped.
  const fs::path converter = tmp.write(
      "converter.sh", "#!/bin/sh\necho $$ > '" + started.string() + ".part' && mv '" + started.string() + ".part' '" +
                          started.string() + "'\nexec tail -f /dev/null\n");
  fs::permissions(converter, fs::perms::owner_all);
  util::SpawnOptions spawn{.program = fs::read_symlink("/proc/self/exe"),
                           .args = {"--gtest_filter=ConvertEvalCommand.InterruptedChild"}};
  spawn.environment = util::environment_with({{"VANTOREL_EVAL_ROOT", (tmp.path() / "robots").string()},
                                              {"VANTOREL_EVAL_PROGRAM", converter.string()},
                                              {"TMPDIR", temp.string()}});
  spawn.stderr_file = tmp.path() / "run.err";
  const pid_t run = util::spawn_process(spawn);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(started)) << "the converter never started";
  const pid_t converter_pid = std::stoi(util::read_text_file(started));
  ::kill(run, SIGTERM);
  const int status = util::reap(run);
  const bool converter_left = ::kill(converter_pid, 0) == 0 || errno != ESRCH;
  if (converter_left) ::kill(converter_pid, SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << util::describe_end(status);
  EXPECT_FALSE(converter_left) << "the conversion went on after the run was stopped";
  EXPECT_TRUE(fs::is_empty(temp)) << "the work folder stayed";
  const std::string err = util::read_text_file(tmp.path() / "run.err");
  EXPECT_NE(err.find("vantorel-convert-eval: interrupted by SIGTERM; the work folder " + temp.string() +
                     "/vantorel-convert-eval-"),
            std::string::npos)
      << err;
}

// Stopped with two of three conversions under way in a --work folder, the
// run's line is the last it says, no robot is said to have failed of the
// stop (nor begun after it), and no folder it made is left empty.
TEST(ConvertEvalCommand, AnInterruptedRunSaysNothingAfterItsLineAndLeavesNoEmptyFolder) {
  test_support::TempDir tmp;
  const std::vector<std::string> robots = {"one", "three", "two"};
  for (const std::string& robot : robots) tmp.write("robots/" + robot + "/" + robot + ".urdf", kTwoLinkArm);
  const fs::path started = tmp.path() / "started";
  fs::create_directories(started);
  // A converter that says it started (by the scene's name), then works
  // until it is stopped.
  const fs::path converter = tmp.write(
      "converter.sh", "#!/bin/sh\nname=$(basename \"$2\" .glb)\necho $$ > '" + started.string() +
                          "/'$name.part && mv '" + started.string() + "/'$name.part '" + started.string() +
                          "/'$name.pid\nexec tail -f /dev/null\n");
  fs::permissions(converter, fs::perms::owner_all);
  const fs::path work = tmp.path() / "work";
  util::SpawnOptions spawn{.program = fs::read_symlink("/proc/self/exe"),
                           .args = {"--gtest_filter=ConvertEvalCommand.InterruptedChild"}};
  spawn.environment = util::environment_with({{"VANTOREL_EVAL_ROOT", (tmp.path() / "robots").string()},
                                              {"VANTOREL_EVAL_PROGRAM", converter.string()},
                                              {"VANTOREL_EVAL_JOBS", "2"},
                                              {"VANTOREL_EVAL_WORK", work.string()}});
  spawn.stderr_file = tmp.path() / "run.err";
  const pid_t run = util::spawn_process(spawn);
  const auto pids = [&] {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator(started)) {
      if (e.path().extension() == ".pid") found.push_back(std::stoi(util::read_text_file(e.path())));
    }
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (pids().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pids().size(), 2u) << "the conversions never started";
  ::kill(run, SIGTERM);
  const int status = util::reap(run);
  for (const pid_t pid : pids()) {
    const bool left = ::kill(pid, 0) == 0 || errno != ESRCH;
    if (left) ::kill(pid, SIGKILL);
    EXPECT_FALSE(left) << "a conversion went on after the run was stopped";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << util::describe_end(status);
  const std::string err = util::read_text_file(tmp.path() / "run.err");
  const std::string line = "vantorel-convert-eval: interrupted by SIGTERM; the conversions finished under " +
                           work.string() + " stay\n";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  EXPECT_TRUE(err.ends_with(line)) << err;
  EXPECT_EQ(err.find("] "), std::string::npos) << "a robot's line: " << err;
  // The robot no conversion began for has no folder; the others keep their
  // scenes, and nothing the run made is empty.
  std::size_t robot_folders = 0;
  for (const auto& e : fs::recursive_directory_iterator(work)) {
    if (!e.is_directory()) continue;
    EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
    robot_folders += e.path().parent_path() == work;
  }
  EXPECT_EQ(robot_folders, 2u);
}

}  // namespace
}  // namespace vantorel::cli
