#include "vantorel/util/jsonl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantorel::util {
namespace {

std::mutex& append_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void append_line(const std::filesystem::path& path, std::string_view line) {
  if (line.find('\n') != std::string_view::npos) {
    throw std::invalid_argument("a log line must not contain a newline");
  }
  std::string record(line);
  record += '\n';

  const std::lock_guard<std::mutex> lock(append_mutex());
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // A log is never written through a symbolic link planted in its place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  // O_APPEND places the whole write at the end; the loop only continues a
  // write the kernel cut short (a full disk, a signal).
  std::size_t done = 0;
  while (done < record.size()) {
    const ssize_t n = ::write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot append to " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace vantorel::util
