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
  // As acquire(), but the file is there only while someone holds the lock:
  // the holder removes it on release, and a waiter that then gets the lock
  // of the removed file opens the file at `path` anew, so two holders never
  // hold it at once. For a lock in a folder whose entries are someone's
  // output, left as it was between runs (a kill leaves the file behind,
  // which the next holder takes and removes).
  static FileLock acquire_transient(const std::filesystem::path& path, const std::function<void()>& on_wait = {});
  // As acquire(), on the folder `path` itself: nothing is written into it,
  // so a holder killed at any moment leaves the folder exactly as it was.
  // The folder (and its parents) is made when missing, and `made` says
  // whether this call made it; one removed while the call waited (by the
  // holder that made it) is made and locked anew.
  static FileLock acquire_folder(const std::filesystem::path& path, bool& made,
                                 const std::function<void()>& on_wait = {});

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  void release();
  int fd_ = -1;
  std::filesystem::path remove_on_release_;  // empty: the file stays
};

}  // namespace vantorel::util
