#include "torch_plugin/compute_lock.h"

#include <gtest/gtest.h>
#include <torch/torch.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace vantorel::torch_plugin {
namespace {

int count_under_lock() {
  const auto lock = compute_lock();
  return at::get_num_threads();
}

// A thread the runtime has never seen starts with its default team (the
// affinity mask or OMP_NUM_THREADS); a count no default gives shows that the
// lock set it. A thread that computed before takes a later setting too.
TEST(ComputeLock, GivesEveryThreadTheCountLastSet) {
  const int first = static_cast<int>(std::thread::hardware_concurrency()) + 3;
  set_intra_op_threads(first);
  std::promise<void> changed;
  std::promise<int> before;
  std::future<int> before_seen = before.get_future();
  std::future<int> after_seen = std::async(std::launch::async, [&, wait = changed.get_future()] {
    before.set_value(count_under_lock());
    wait.wait();
    return count_under_lock();
  });
  EXPECT_EQ(before_seen.get(), first);
  set_intra_op_threads(2);
  changed.set_value();
  EXPECT_EQ(after_seen.get(), 2);
  EXPECT_EQ(count_under_lock(), 2);
  EXPECT_THROW(set_intra_op_threads(0), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::torch_plugin
