#include "vantorel/util/parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <oneapi/tbb/task_group.h>

#include "test_support/test_support.h"
#include "vantorel/util/env.h"

namespace vantorel::util {
namespace {

// Every slot in index order at any thread count; of several failures the
// lowest index's, as a loop in order would meet it first.
TEST(ParallelMap, SlotsInOrderAndTheLowestErrorWins) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{0}}) {
    SCOPED_TRACE(threads);
    std::optional<ConcurrencyLimit> limit;
    if (threads > 0) limit.emplace(threads);
    const std::vector<std::size_t> squares = parallel_map<std::size_t>(1000, [](std::size_t i) { return i * i; });
    ASSERT_EQ(squares.size(), 1000u);
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
    try {
      parallel_map<int>(1000, [](std::size_t i) -> int {
        if (i % 100 == 37) throw std::runtime_error("at " + std::to_string(i));
        return 0;
      });
      FAIL() << "no error came back";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "at 37");
    }
  }
  EXPECT_TRUE(parallel_map<int>(0, [](std::size_t) { return 1; }).empty());
}

// Each index runs once, and they start in order: when index i starts, no
// more than the other threads' indices before it are still unstarted. A
// loop that splits the range would start a late half at once.
TEST(ParallelForInOrder, StartsEachIndexOnceInOrder) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{0}}) {
    SCOPED_TRACE(threads);
    std::optional<ConcurrencyLimit> limit;
    if (threads > 0) limit.emplace(threads);
    const std::size_t width = concurrency();
    constexpr std::size_t kCount = 2000;
    std::mutex mutex;
    std::condition_variable another_started;
    std::vector<std::size_t> started;
    parallel_for_in_order(kCount, [&](std::size_t i) {
      std::unique_lock lock(mutex);
      started.push_back(i);
      another_started.notify_all();
      // The first index holds its thread until another thread has started
      // one, so the others are seen taking work.
      if (i == 0 && width > 1) another_started.wait(lock, [&] { return started.size() > 1; });
    });
    ASSERT_EQ(started.size(), kCount);
    for (std::size_t k = 0; k < kCount; ++k) ASSERT_LT(started[k], k + width) << "at start " << k;
    std::sort(started.begin(), started.end());
    for (std::size_t k = 0; k < kCount; ++k) ASSERT_EQ(started[k], k);
  }
  parallel_for_in_order(0, [](std::size_t) { FAIL() << "ran an index of an empty loop"; });
  try {
    parallel_for_in_order(100, [](std::size_t i) {
      if (i == 37) throw std::runtime_error("at 37");
    });
    FAIL() << "no error came back";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "at 37");
  }
}

// A loop inside another loop's body runs every index even when another
// index of the outer loop fails meanwhile: its caller reads every slot.
// Once indices 0 and 2 hold threads of their own, index 1 runs the inner
// loop, whose indices hold theirs until the outer loop is being cancelled
// (index 2 watches for that); index 0 fails once the inner loop is under
// way. Every wait is bounded and the first to run out ends the others, so
// a fault fails the test instead of hanging it.
TEST(ParallelFor, AnInnerLoopRunsEveryIndexWhileTheOuterLoopFails) {
  if (concurrency() < 4) GTEST_SKIP() << "needs four threads";
  constexpr std::size_t kInner = 256;
  constexpr auto kPatience = std::chrono::seconds(60);
  std::mutex mutex;
  std::condition_variable changed;
  bool failing_started = false;
  bool inner_started = false;
  bool watching = false;
  bool thrown = false;
  bool cancelling = false;
  bool patience_ran_out = false;
  const auto wait_for = [&](std::unique_lock<std::mutex>& lock, const bool& flag) {
    if (!changed.wait_for(lock, kPatience, [&] { return flag || patience_ran_out; })) patience_ran_out = true;
    changed.notify_all();
  };
  std::optional<std::vector<std::string>> inner;
  try {
    parallel_for(3, [&](std::size_t i) {
      std::unique_lock lock(mutex);
      if (i == 0) {
        failing_started = true;
        changed.notify_all();
        wait_for(lock, inner_started);
        thrown = true;
        changed.notify_all();
        throw std::runtime_error("outer");
      }
      if (i == 2) {
        watching = true;
        changed.notify_all();
        wait_for(lock, thrown);
        lock.unlock();
        // Marked once the failing index's error has left its body.
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!tbb::is_current_task_group_canceling() && std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
        lock.lock();
        cancelling = true;
        changed.notify_all();
        return;
      }
      wait_for(lock, failing_started);
      wait_for(lock, watching);
      lock.unlock();
      inner = parallel_map<std::string>(kInner, [&](std::size_t k) {
        std::unique_lock inner_lock(mutex);
        inner_started = true;
        changed.notify_all();
        wait_for(inner_lock, cancelling);
        return std::to_string(k);
      });
    });
    FAIL() << "no error came back";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "outer");
  }
  EXPECT_FALSE(patience_ran_out);
  ASSERT_TRUE(inner.has_value());
  ASSERT_EQ(inner->size(), kInner);
  for (std::size_t k = 0; k < kInner; ++k) EXPECT_EQ((*inner)[k], std::to_string(k));
}

TEST(Concurrency, FollowsTheLimit) {
  EXPECT_GE(concurrency(), 1u);
  const ConcurrencyLimit one(1);
  EXPECT_EQ(concurrency(), 1u);
}

TEST(PassiveOpenMp, SetOnlyWhereTheEnvironmentNamesNoPolicy) {
  {
    const test_support::ScopedEnv unset("OMP_WAIT_POLICY", std::nullopt);
    prefer_passive_openmp();
    EXPECT_EQ(get_env("OMP_WAIT_POLICY"), "PASSIVE");
  }
  const test_support::ScopedEnv active("OMP_WAIT_POLICY", "ACTIVE");
  prefer_passive_openmp();
  EXPECT_EQ(get_env("OMP_WAIT_POLICY"), "ACTIVE");
}

}  // namespace
}  // namespace vantorel::util
