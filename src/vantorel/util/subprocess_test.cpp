#include "vantorel/util/subprocess.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/test_support.h"
#include "vantorel/util/env.h"

namespace vantorel::util {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Subprocess, RunsWithItsOwnEnvironmentAndOutputFiles) {
  test_support::TempDir tmp;
  const test_support::ScopedEnv inherited("VANTOREL_SUBPROCESS_INHERITED", "kept");
  const ProcessOutcome outcome = run_process({.program = "sh",
                                              .args = {"-c", "echo \"$A $VANTOREL_SUBPROCESS_INHERITED\"; echo oops >&2; exit 3"},
                                              .env = {{"A", "first"}, {"A", "last"}},
                                              .stdout_file = tmp.path() / "out.txt",
                                              .stderr_file = tmp.path() / "err.txt"});
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.describe(), "exit 3");
  EXPECT_EQ(read_all(tmp.path() / "out.txt"), "last kept\n");
  EXPECT_EQ(read_all(tmp.path() / "err.txt"), "oops\n");
}

TEST(Subprocess, TimeOutKillsAndFailuresToStartThrow) {
  const ProcessOutcome slow = run_process({.program = "/bin/sleep", .args = {"30"}, .timeout_s = 0.2});
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.ok());
  EXPECT_LT(slow.seconds, 10.0);
  EXPECT_EQ(run_process({.program = "/bin/true"}).exit_code, 0);
  EXPECT_THROW(run_process({.program = "/nonexistent/program"}), std::runtime_error);
  EXPECT_THROW(run_process({.program = "/bin/true", .stdout_file = "/nonexistent/dir/out.txt"}), std::runtime_error);
}

TEST(Environment, OverridesReplaceOrAppendTheLastValue) {
  const test_support::ScopedEnv present("VANTOREL_ENV_PRESENT", "old");
  const auto entries = environment_with({{"VANTOREL_ENV_PRESENT", "new"}, {"VANTOREL_ENV_ADDED", "1"}});
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "VANTOREL_ENV_PRESENT=new"), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "VANTOREL_ENV_PRESENT=old"), 0);
  EXPECT_EQ(entries.back(), "VANTOREL_ENV_ADDED=1");
  EXPECT_THROW(environment_with({{"BAD=NAME", "x"}}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::util
