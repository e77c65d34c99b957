/*
 * Exercises SubprocessExecutor against real child processes, mostly short /bin/sh scripts, and
 * checks its rules for status, text, time-outs, environment and lookup. The sh helper runs a
 * script in the system's temporary folder, and vanishes waits for a process to end. Files and
 * environment variables a test depends on are set up through test_support helpers. Tests that run
 * something build their own executor, so no cached availability carries over between them.
 */
#include "vantorel/ros2/verify/executor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "test_support/processes.h"
#include "test_support/test_support.h"
#include "vantorel/util/env.h"
#include "vantorel/util/files.h"

namespace vantorel::ros2::verify {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ExecResult sh(SubprocessExecutor& executor, const std::string& script, double timeout = kDefaultRunTimeoutS,
              const std::optional<EnvOverlay>& env = std::nullopt) {
  return executor.run({"/bin/sh", "-c", script}, fs::temp_directory_path(), timeout, env);
}

// Polls until `pid` is gone (or only a zombie awaiting its reaper), for at most 20 s.
bool vanishes(pid_t pid) {
  // A killed process may take a moment to leave the process table, so a single look would depend
  // on timing. The steady clock keeps the deadline unaffected by changes to the wall clock.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const auto entry = test_support::process_entry(pid);
    if (!entry || entry->state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ExecResult, DerivedValues) {
  const ExecResult bare{0};
  EXPECT_TRUE(bare.ok());
  EXPECT_EQ(bare.combined_output(), "\n");
  EXPECT_EQ((ExecResult{2, "a", "b"}).combined_output(), "a\nb");
  EXPECT_FALSE((ExecResult{124}).ok());
}

TEST(SubprocessExecutor, ExitStatusAndOutputArePassedOn) {
  SubprocessExecutor executor;
  EXPECT_FALSE(executor.can_launch());
  const ExecResult result = sh(executor, "printf 'out\\r\\nmore\\r'; echo err >&2; exit 3");
  EXPECT_EQ(result.returncode, 3);
  EXPECT_FALSE(result.ok());
  // Both "\r\n" and the lone "\r" at the end become one line feed, so no carriage return is left.
  EXPECT_EQ(result.stdout_text, "out\nmore\n");
  EXPECT_EQ(result.stderr_text, "err\n");
  // $$ is the shell's own pid, so the direct child dies of signal 9 and the status is its
  // negative.
  EXPECT_EQ(sh(executor, "kill -9 $$").returncode, -9);
  // Octal 377 is byte 0xFF, which never occurs in UTF-8; EF BF BD is U+FFFD encoded.
  EXPECT_EQ(sh(executor, "printf '\\377ok'").stdout_text, "\xEF\xBF\xBDok");
}

TEST(SubprocessExecutor, WhatCannotStartIs127WithTheSystemsText) {
  SubprocessExecutor executor;
  const ExecResult missing = executor.run({"no-such-program-vantorel"}, fs::temp_directory_path());
  EXPECT_EQ(missing.returncode, 127);
  EXPECT_EQ(missing.stdout_text, "");
  EXPECT_EQ(missing.stderr_text, "[Errno 2] No such file or directory: 'no-such-program-vantorel'");
  EXPECT_EQ(missing.combined_output(), "\n" + missing.stderr_text);

  const ExecResult no_dir = executor.run({"/bin/true"}, "/nonexistent/vantorel-dir");
  EXPECT_EQ(no_dir.returncode, 127);
  EXPECT_NE(no_dir.stderr_text.find("/nonexistent/vantorel-dir"), std::string::npos);

  test_support::TempDir tmp;
  // Written without a chmod, so it exists but may not be executed; naming it by its full path is
  // what selects EACCES over ENOENT.
  const fs::path plain = tmp.write("not_executable", "#!/bin/sh\n");
  const ExecResult denied = executor.run({plain.string()}, tmp.path());
  EXPECT_EQ(denied.returncode, 127);
  EXPECT_NE(denied.stderr_text.find("[Errno 13] Permission denied"), std::string::npos);
}

TEST(SubprocessExecutor, TimeOutKeepsStandardOutputAndSaysSo) {
  SubprocessExecutor executor;
  const auto start = Clock::now();
  const ExecResult result = sh(executor, "echo before; echo lost >&2; sleep 30", 2.5);
  // Lower than the 30 s of the sleep, so passing shows the call returned early, with room left for
  // a slow machine.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 20.0);
  EXPECT_EQ(result.returncode, 124);
  EXPECT_EQ(result.stdout_text, "before\n");
  EXPECT_EQ(result.stderr_text, "timed out after 2.5s");
  static_assert(kDefaultRunTimeoutS == 300.0);
}

TEST(SubprocessExecutor, TimeOutEndsAGrandchildHoldingTheOutput) {
  SubprocessExecutor executor;
  test_support::TempDir tmp;
  const fs::path pid_file = tmp.path() / "pid";
  const auto start = Clock::now();
  // The grandchild keeps standard output and error open long after the deadline.
  const ExecResult result = sh(executor, "sleep 120 & echo $! > '" + pid_file.string() + "'; wait", 1.0);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0);
  EXPECT_EQ(result.returncode, 124);
  EXPECT_EQ(result.stderr_text, "timed out after 1.0s");
  // $! in the script is the background sleep's pid, written before the shell starts to wait and so
  // well ahead of the deadline.
  const pid_t grandchild = std::stoi(util::read_text_file(pid_file));
  EXPECT_TRUE(vanishes(grandchild));
}

TEST(SubprocessExecutor, EnvironmentIsAnOverlay) {
  SubprocessExecutor executor;
  test_support::ScopedEnv inherited("VANTOREL_EXEC_TEST", "kept");
  const std::string path = util::get_env("PATH").value_or("");
  const std::string script = "echo \"$ROS_DOMAIN_ID|$VANTOREL_EXEC_TEST|$PATH\"";
  EXPECT_EQ(sh(executor, script, 10.0, EnvOverlay{{"ROS_DOMAIN_ID", "7"}}).stdout_text, "7|kept|" + path + "\n");
  // The overlay entry replaces the inherited value. The empty first field here and below expects
  // ROS_DOMAIN_ID to be unset in the inherited environment, as an unset variable expands to
  // nothing.
  EXPECT_EQ(sh(executor, script, 10.0, EnvOverlay{{"VANTOREL_EXEC_TEST", "over"}}).stdout_text,
            "|over|" + path + "\n");
  EXPECT_EQ(sh(executor, script, 10.0, EnvOverlay{}).stdout_text, "|kept|" + path + "\n");
  EXPECT_EQ(sh(executor, script, 10.0).stdout_text, "|kept|" + path + "\n");
  // A PATH of the overlay is where the program is found, as the child's own lookups would.
  test_support::TempDir tools;
  const fs::path tool = tools.write("vantorel-overlay-tool", "#!/bin/sh\necho found\n");
  ::chmod(tool.c_str(), 0755);
  EXPECT_EQ(executor.run({"vantorel-overlay-tool"}, tools.path(), 10.0, EnvOverlay{{"PATH", tools.path().string()}})
                .stdout_text,
            "found\n");
  // Without the overlay the name is looked up on this process's PATH; that the tool lies in the
  // working directory is not enough.
  EXPECT_EQ(executor.run({"vantorel-overlay-tool"}, tools.path(), 10.0).returncode, 127);
}

TEST(SubprocessExecutor, AvailabilityIsLookedUpOnceAndKept) {
  test_support::TempDir tmp;
  test_support::ScopedEnv path("PATH", tmp.path().string());
  SubprocessExecutor executor;
  EXPECT_FALSE(executor.available("vantorel-tool"));
  const fs::path tool = tmp.write("vantorel-tool", "#!/bin/sh\n");
  ::chmod(tool.c_str(), 0755);
  EXPECT_FALSE(executor.available("vantorel-tool"));  // the first answer stands
  // A new instance starts with an empty cache and so sees the file created since.
  EXPECT_TRUE(SubprocessExecutor().available("vantorel-tool"));
  EXPECT_TRUE(executor.available("/bin/sh"));
  EXPECT_TRUE(executor.available("/bin/sh"));
  ::chmod(tool.c_str(), 0644);
  EXPECT_FALSE(SubprocessExecutor().available("vantorel-tool"));  // not executable
}

}  // namespace
}  // namespace vantorel::ros2::verify
