#include "vantorel/util/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vantorel::util {
namespace {

int open_lock_file(const std::filesystem::path& path) {
  // Close-on-exec: a child that outlived us must not keep the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open the lock file " + path.string());
  return fd;
}

// flock, retried when a signal interrupts the wait; the error number, or 0.
int lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Takes the lock of `fd`, waiting after `on_wait` when another holds it.
void lock_waiting(int fd, const std::filesystem::path& path, const std::function<void()>& on_wait) {
  int err = lock(fd, LOCK_EX | LOCK_NB);
  if (err == EWOULDBLOCK) {
    if (on_wait) on_wait();
    err = lock(fd, LOCK_EX);
  }
  if (err != 0) throw std::system_error(err, std::generic_category(), "cannot lock " + path.string());
}

}  // namespace

FileLock FileLock::acquire(const std::filesystem::path& path, const std::function<void()>& on_wait) {
  FileLock held(open_lock_file(path));
  lock_waiting(held.fd_, path, on_wait);
  return held;
}

FileLock FileLock::acquire_folder(const std::filesystem::path& path, bool& made,
                                  const std::function<void()>& on_wait) {
  made = false;
  bool told = false;
  for (;;) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && std::filesystem::create_directories(path)) made = true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) continue;  // removed since by the holder that made it
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open the folder " + path.string());
    FileLock held(fd);
    lock_waiting(held.fd_, path, [&] {
      if (!told && on_wait) on_wait();
      told = true;
    });
    struct stat opened {}, named {};
    if (::fstat(held.fd_, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      return held;
    }
  }
}

FileLock FileLock::acquire_transient(const std::filesystem::path& path, const std::function<void()>& on_wait) {
  bool told = false;
  for (;;) {
    FileLock held = acquire(path, [&] {
      if (!told && on_wait) on_wait();
      told = true;
    });
    // The holder before us may have removed the file we waited on: its lock
    // is ours but no longer the one at `path`.
    struct stat opened {}, named {};
    if (::fstat(held.fd_, &opened) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot lock " + path.string());
    }
    if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      held.remove_on_release_ = path;
      return held;
    }
  }
}

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  FileLock held(open_lock_file(path));
  const int err = lock(held.fd_, LOCK_EX | LOCK_NB);
  if (err == EWOULDBLOCK) return std::nullopt;
  if (err != 0) throw std::system_error(err, std::generic_category(), "cannot lock " + path.string());
  return held;
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), remove_on_release_(std::exchange(other.remove_on_release_, {})) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    remove_on_release_ = std::exchange(other.remove_on_release_, {});
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ < 0) return;
  // Removed while still held: a waiter's check then sees it gone.
  if (!remove_on_release_.empty()) ::unlink(remove_on_release_.c_str());
  ::close(fd_);
  fd_ = -1;
}

}  // namespace vantorel::util
