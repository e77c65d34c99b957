#include "vantorel/util/job_threads.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantorel::util {
namespace {

TEST(JobThreads, RunsEveryIndexOnceOnAtMostTheThreadsAsked) {
  for (const int threads : {0, 1, 3, 50}) {
    SCOPED_TRACE(threads);
    std::vector<int> runs(20, 0);
    std::mutex lock;
    std::set<std::thread::id> seen;
    run_on_threads(runs.size(), threads, [&](std::size_t i) {
      const std::lock_guard guard(lock);
      ++runs[i];
      seen.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(runs, std::vector<int>(20, 1));
    EXPECT_LE(seen.size(), static_cast<std::size_t>(std::max(1, threads)));
  }
  int calls = 0;
  run_on_threads(0, 4, [&](std::size_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vantorel::util
