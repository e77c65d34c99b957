#include "vantorel/security/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/processes.h"
#include "test_support/test_support.h"
#include "vantorel/util/files.h"

namespace vantorel::security {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The worker whose entry points misbehave on purpose, built beside the
// library.
IsolationSettings test_worker() {
  IsolationSettings settings = isolation_settings();
  settings.program = util::program_beside_library("vantorel-isolated-test-worker", "VANTOREL_ISOLATED_TEST_WORKER");
  settings.spares = 0;
  return settings;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// "timeout:<message>", "crash <code>:<message>", "call:<message>",
// "family <code> <status>:<message>" or "ok".
std::string outcome(const std::string& entry, const Json& args, double timeout_s) {
  try {
    run_isolated(entry, args, Json::object(), timeout_s, test_worker());
    return "ok";
  } catch (const SandboxTimeout& error) {
    return std::string("timeout:") + error.what();
  } catch (const SandboxCrash& error) {
    return "crash " + std::to_string(error.exit_code()) + ":" + error.what();
  } catch (const IsolatedCallError& error) {
    return std::string("call:") + error.what();
  } catch (const IsolatedVantorelError& error) {
    return "family " + std::string(error.code()) + " " + std::to_string(error.http_status()) + ":" + error.message();
  }
}

// Children of this process that ended and are still not reaped after a
// moment (spares no longer wanted are reaped by the keeper thread).
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (int i = 0; i < 200; ++i) {
    zombies.clear();
    for (const auto& child : test_support::children_of(::getpid())) {
      if (child.state == 'Z') zombies.push_back(child.pid);
    }
    if (zombies.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return zombies;
}

TEST(RunIsolated, ReturnsTheValueAndTheChildIsConfined) {
  const Json echoed = run_isolated("echo", Json::array({1, "two", nullptr}), nullptr, 30.0, test_worker());
  EXPECT_EQ(echoed, (Json{{"args", {1, "two", nullptr}}, {"kwargs", Json::object()}}));

  // A descriptor of ours without close-on-exec must not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  IsolationSettings settings = test_worker();
  settings.confinement.memory_mb = 4096;
  settings.confinement.file_size_mb = 64;
  const Json seen = run_isolated("describe", Json::array(), Json::object(), 30.0, settings);
  ::close(leaked);
  EXPECT_EQ(seen["leads_group"], true);
  EXPECT_EQ(seen["fds"], Json::array({0, 1, 2, ISOLATED_REPLY_FD})) << seen.dump();
  EXPECT_EQ(seen["blocked_signals"], 0);
  EXPECT_EQ(seen["core"], 0);
  EXPECT_EQ(seen["address_space"], std::uint64_t{4096} << 20);
  EXPECT_EQ(seen["file_size"], std::uint64_t{64} << 20);
  EXPECT_EQ(seen["parent_death_signal"], SIGKILL);
}

TEST(RunIsolated, LargeReplyComesBackWholeWithoutFalseTimeout) {
  const std::size_t size = 8u << 20;
  const auto start = Clock::now();
  const Json reply = run_isolated("big", Json::array({size}), nullptr, 20.0, test_worker());
  EXPECT_LT(seconds_since(start), 10.0);
  ASSERT_TRUE(reply.is_string());
  EXPECT_EQ(reply.get_ref<const std::string&>().size(), size);
}

TEST(RunIsolated, BudgetStopsTheGroupInTime) {
  struct Case {
    std::string entry;
    double budget, lowest, highest;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"sleep", 1.0, 0.9, 4.0, "timeout:call exceeded 1s wall-clock budget and was killed"},
      // Ignoring the stop signal costs the grace period, then a kill.
      {"ignore_term_and_sleep", 1.0, 5.9, 9.0, "timeout:call exceeded 1s wall-clock budget and was killed"},
      {"sleep", 0.0, 0.0, 6.0, "timeout:call exceeded 0s wall-clock budget and was killed"},
      {"sleep", 2.5, 2.4, 6.0, "timeout:call exceeded 2.5s wall-clock budget and was killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + " " + std::to_string(c.budget));
    const auto start = Clock::now();
    EXPECT_EQ(outcome(c.entry, Json::array({60}), c.budget), c.expected);
    const double took = seconds_since(start);
    EXPECT_GE(took, c.lowest);
    EXPECT_LE(took, c.highest);
  }
}

TEST(RunIsolated, EveryWayOfEndingHasItsError) {
  struct Case {
    std::string entry;
    Json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"exit", {3}, "crash 3:isolated process died (exit code 3)"},
      {"signal", {SIGKILL}, "crash -9:isolated process died (exit code -9)"},
      {"segfault", Json::array(), "crash -11:isolated process died (exit code -11)"},
      // A result that cannot be encoded is dropped; the child ends normally.
      {"not_utf8", Json::array(), "crash 0:isolated process died (exit code 0)"},
      {"user_error", {"Unsupported upload '.exe'."}, "family unsupported_input 415:Unsupported upload '.exe'."},
      {"plain_error", {"no such row"}, "call:isolated call failed: out_of_range: no such row"},
      {"no_such_entry", Json::array(),
       "call:isolated call failed: LookupError: no isolated entry point named "
       "'no_such_entry'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(outcome(c.entry, c.args, 30.0), c.expected);
  }
  EXPECT_TRUE(zombie_children().empty());
}

// A worker run by a wrapper script that does not exec it has the shell for
// its parent, not its caller: it ends before it reads the call, and the
// error says why rather than reading as a crash.
TEST(RunIsolated, AWorkerBehindAWrapperSaysItWasNotTheCallersChild) {
  test_support::TempDir dir;
  IsolationSettings settings = test_worker();
  const fs::path wrapper = dir.write("wrap.sh", "#!/bin/sh\n'" + settings.program.string() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  settings.program = wrapper;
  try {
    run_isolated("echo", Json::array(), Json::object(), 30.0, settings);
    FAIL() << "the call was answered";
  } catch (const SandboxCrash& error) {
    EXPECT_EQ(error.exit_code(), util::WORKER_EXIT_NOT_CALLERS_CHILD);
    EXPECT_STREQ(error.what(),
                 "isolated process ended at start-up: it was not started as this process's own child (a program "
                 "that runs it without exec, such as a wrapper script, stands between them), so it could not tell "
                 "whether its caller was still there");
  }
  EXPECT_TRUE(zombie_children().empty());
}

TEST(RunIsolated, ErrorFamilyKeepsKindAndTraceApart) {
  try {
    run_isolated("nested_error", Json::array(), nullptr, 30.0, test_worker());
    FAIL() << "no error";
  } catch (const IsolatedVantorelError& error) {
    EXPECT_STREQ(error.code(), "conversion_failed");
    EXPECT_EQ(error.http_status(), 422);
    EXPECT_EQ(error.message(), "the conversion failed");
    EXPECT_EQ(error.kind(), "ConversionFailedError");
    EXPECT_EQ(error.trace(), "ConversionFailedError: the conversion failed\n  caused by invalid_argument: the cause\n");
  }
}

TEST(RunIsolated, GrandchildrenEndWithTheGroup) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  EXPECT_EQ(outcome("grandchild", Json::array({pid_file.string()}), 2.0),
            "timeout:call exceeded 2s wall-clock budget and was killed");
  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  // It was killed with the group; its new parent reaps it.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    const auto entry = test_support::process_entry(grandchild);
    gone = !entry || entry->state == 'Z';
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
  EXPECT_TRUE(zombie_children().empty());
}

// Whether the process `pid` has ended (gone, or a zombie for its reaper),
// waited for up to ten seconds.
bool ends(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    const auto entry = test_support::process_entry(pid);
    if (!entry || entry->state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An owner that stops ends its call under way at once, with whatever that
// worker started, and every later call is refused before a worker starts.
TEST(IsolatedCalls, StoppingEndsTheCallsUnderWayAndRefusesLaterOnes) {
  test_support::TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  IsolatedCalls calls;
  std::string ended;
  std::thread call([&] {
    try {
      run_isolated("grandchild", Json::array({pid_file.string()}), nullptr, NO_BUDGET, test_worker(), &calls);
      ended = "returned";
    } catch (const IsolationStopped& error) {
      ended = error.what();
    } catch (const std::exception& error) {
      ended = std::string("other: ") + error.what();
    }
  });
  for (int i = 0; i < 3000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid_file));
  const pid_t grandchild = std::stoi(util::read_text_file(pid_file));
  EXPECT_FALSE(calls.stopped());
  calls.stop();
  call.join();
  EXPECT_EQ(ended, "isolated call stopped: its owner is shutting down");
  EXPECT_TRUE(ends(grandchild));

  const auto start = Clock::now();
  EXPECT_THROW(run_isolated("echo", Json::array(), nullptr, 30.0, test_worker(), &calls), IsolationStopped);
  EXPECT_LT(seconds_since(start), 1.0);
  EXPECT_TRUE(zombie_children().empty());
  // Calls of no owner, or of another, are not concerned.
  IsolatedCalls other;
  EXPECT_EQ(run_isolated("echo", Json::array({1}), nullptr, 30.0, test_worker(), &other)["args"], Json::array({1}));
  EXPECT_EQ(run_isolated("echo", Json::array({2}), nullptr, 30.0, test_worker())["args"], Json::array({2}));
}

TEST(RunIsolated, NothingStartsForArgumentsThatCannotCrossOrAMissingProgram) {
  EXPECT_THROW(run_isolated("echo", Json::array({std::string("\xff")}), nullptr, 30.0, test_worker()),
               std::invalid_argument);
  IsolationSettings missing = test_worker();
  missing.program = "/nonexistent/vantorel-worker";
  EXPECT_THROW(run_isolated("echo", Json::array(), nullptr, 30.0, missing), std::system_error);
}

TEST(RunIsolated, SparesServeOneCallEachAndFollowTheEnvironment) {
  IsolationSettings settings = test_worker();
  settings.spares = 1;
  const auto context = [&] {
    return run_isolated("context", Json::array({"VANTOREL_SPARE_PROBE"}), nullptr, 30.0, settings);
  };
  const auto give_spare_time = [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); };
  const test_support::ScopedEnv unset("VANTOREL_SPARE_PROBE", std::nullopt);
  const Json first = context();
  give_spare_time();
  const Json second = context();
  // The second call found a worker started while the first was served.
  EXPECT_GT(second["age_s"].get<double>(), 0.2);
  EXPECT_NE(second["pid"], first["pid"]);
  give_spare_time();
  {
    const test_support::ScopedEnv probe("VANTOREL_SPARE_PROBE", "changed");
    const Json third = context();
    // The spare waiting was started with the old environment: not taken.
    // A spare has waited out give_spare_time (0.4 s); a worker started for
    // the call may take a while to come up on a busy machine.
    EXPECT_EQ(third["value"], "changed");
    EXPECT_LT(third["age_s"].get<double>(), 0.35);
    give_spare_time();
    const Json fourth = context();
    EXPECT_EQ(fourth["value"], "changed");
    EXPECT_GT(fourth["age_s"].get<double>(), 0.2);
  }
  test_support::TempDir dir;
  const test_support::ScopedCwd cwd(dir.path());
  const Json moved = context();
  EXPECT_EQ(fs::path(moved["cwd"].get<std::string>()), fs::canonical(dir.path()));
  EXPECT_TRUE(zombie_children().empty());
}

TEST(ErrorKindName, ClassNamesWithoutNamespaces) {
  EXPECT_EQ(error_kind_name(std::invalid_argument("x")), "invalid_argument");
  EXPECT_EQ(error_kind_name(SandboxCrash(0, "x")), "SandboxCrash");
  EXPECT_EQ(error_kind_name(errors::IngestFailedError("x")), "IngestFailedError");
  EXPECT_EQ(error_kind_name(std::filesystem::filesystem_error("x", std::error_code())), "filesystem_error");
}

}  // namespace
}  // namespace vantorel::security
