#include "vantorel/util/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
