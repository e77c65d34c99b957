#pragma once
// An exclusive advisory lock on a file (flock), held for the life of the
// object and released by the kernel when the process ends however it ends,
// so a killed holder never leaves a stale lock behind.

#include <filesystem>
#include <functional>
#include <optional>

namespace vantorel::util {

class FileLock {
 public:
  // Blocks until the lock on `path` is held. The file is created when
  // missing (its folder must exist) and never opened through a symbolic
  // link. When another holder makes the call wait, `on_wait` is called once
  // before waiting. Throws std::system_error naming the file when it cannot
  // be opened or locked.
  static FileLock acquire(const std::filesystem::path& path, const std::function<void()>& on_wait = {});
  // Tries once: nullopt when another holder has the lock.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vantorel::util
