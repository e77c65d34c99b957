#include "vantorel/util/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "test_support/test_support.h"

namespace vantorel::util {
namespace {

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
  const test_support::TempDir dir;
  const auto path = dir.path() / "x.lock";
  std::optional<FileLock> first = FileLock::acquire(path);
  EXPECT_FALSE(FileLock::try_acquire(path));  // another descriptor, even in this process

  std::atomic<int> notices{0};
  std::promise<void> waiting;
  auto second = std::async(std::launch::async, [&] {
    FileLock lock = FileLock::acquire(path, [&] {
      ++notices;
      waiting.set_value();
    });
    return true;
  });
  waiting.get_future().wait();  // the second holder says it waits, then blocks
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  first.reset();
  EXPECT_TRUE(second.get());
  EXPECT_EQ(notices, 1);
  EXPECT_TRUE(FileLock::try_acquire(path));  // the second one released it too
}

// The file is there only while the lock is held. A waiter that gets the
// lock of the file its holder removed holds nothing at the path, so it
// takes the file made there since: never two holders at once.
TEST(FileLock, ATransientLockIsRemovedOnReleaseAndNeverHeldTwice) {
  const test_support::TempDir dir;
  const auto path = dir.path() / "x.lock";
  std::optional<FileLock> first = FileLock::acquire_transient(path);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_FALSE(FileLock::try_acquire(path));

  std::promise<void> waiting;
  auto second = std::async(std::launch::async, [&] {
    FileLock lock = FileLock::acquire_transient(path, [&] { waiting.set_value(); });
    // It waited on the file the first holder removed; holding now, it holds
    // the one at the path, so nobody else gets that.
    return std::filesystem::is_regular_file(path) && !FileLock::try_acquire(path);
  });
  waiting.get_future().wait();
  first.reset();
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(FileLock, RefusesASymbolicLinkAndAMissingFolder) {
  const test_support::TempDir dir;
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "link.lock");
  EXPECT_THROW(FileLock::acquire(dir.path() / "link.lock"), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
  EXPECT_THROW(FileLock::acquire(dir.path() / "no" / "x.lock"), std::system_error);
}

}  // namespace
}  // namespace vantorel::util
