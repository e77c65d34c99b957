#include "vantorel/ingest/step/isolation.h"

#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "vantorel/ingest/step/kernel_detail.h"

namespace vantorel::ingest::step::detail {
namespace {

using namespace std::chrono_literals;

TEST(KernelChild, ReturnsTheChildsBytesWhole) {
  // Larger than any pipe buffer, with every byte value, so that partial
  // reads and the framing are exercised.
  std::string big(5'000'003, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 256);
  EXPECT_EQ(run_in_kernel_child([&] { return big; }), big);
  EXPECT_EQ(run_in_kernel_child([] { return std::string(); }), "");
}

TEST(KernelChild, ChildTakesNoLockAndParentKeepsItsOwn) {
  EXPECT_FALSE(in_kernel_child());
  // The lock was held across fork; a child taking it again must not block.
  const std::string answer = run_in_kernel_child([] {
    auto lock = lock_kernel();
    return std::string(in_kernel_child() ? "child" : "parent");
  });
  EXPECT_EQ(answer, "child");
  EXPECT_FALSE(in_kernel_child());
  auto lock = lock_kernel();
  EXPECT_TRUE(lock.owns_lock());
}

TEST(KernelChild, AbnormalEndsBecomeChildFailures) {
  struct Case {
    const char* label;
    std::function<std::string()> work;
    std::chrono::milliseconds timeout;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"segfault", [] { std::raise(SIGSEGV); return std::string("unreached"); }, 60s, "crashed: signal 11"},
      {"abort", [] { std::abort(); return std::string(); }, 60s, "crashed: signal 6"},
      {"exit code", [] { ::_exit(7); return std::string(); }, 60s, "exited with code 7"},
      {"throw", []() -> std::string { throw std::runtime_error("x"); }, 60s, "exited with code 3"},
      {"hang", [] { std::this_thread::sleep_for(60s); return std::string(); }, 300ms, "timed out after 300 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto start = std::chrono::steady_clock::now();
    try {
      run_in_kernel_child(c.work, c.timeout);
      ADD_FAILURE() << "expected ChildFailure";
    } catch (const ChildFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.status);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
  // The parent is unharmed and can start children again.
  EXPECT_EQ(run_in_kernel_child([] { return std::string("again"); }), "again");
}

}  // namespace
}  // namespace vantorel::ingest::step::detail
