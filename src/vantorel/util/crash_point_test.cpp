/*
 * Checks that crash_point returns for an unset variable, another step, a prefix and an empty step,
 * and kills the process for an exact match.
 */
#include "vantorel/util/crash_point.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "test_support/test_support.h"

namespace vantorel::util {
namespace {

TEST(CrashPoint, EndsTheProcessOnlyAtTheNamedStep) {
  {
    const test_support::ScopedEnv unset(CRASH_POINT_VARIABLE, std::nullopt);
    crash_point("sync.after_review");
  }
  {
    const test_support::ScopedEnv other(CRASH_POINT_VARIABLE, "sync.after_meta");
    crash_point("sync.after_review");
    // A prefix of the set "sync.after_meta": a prefix match would kill the test run here.
    crash_point("sync.after_met");
    crash_point("");
  }
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The child process starts the test binary afresh instead of going on from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const test_support::ScopedEnv named(CRASH_POINT_VARIABLE, "sync.after_review");
        crash_point("sync.after_review");
      },
      ::testing::KilledBySignal(SIGKILL), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace vantorel::util
