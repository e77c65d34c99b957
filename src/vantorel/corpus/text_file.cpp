#include "vantorel/corpus/text_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "vantorel/util/files.h"
#include "vantorel/util/utf8.h"

namespace vantorel::corpus {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
  throw ReadError("[Errno " + std::to_string(error) + "] " + std::strerror(error) + ": '" + path.string() + "'");
}

}  // namespace

std::string read_file_bytes(const std::filesystem::path& path) {
  int fd = -1;
  try {
    fd = util::open_regular_file(path);
  } catch (const std::filesystem::filesystem_error& error) {
    if (error.code() == std::errc::invalid_argument) throw ReadError("not a regular file: '" + path.string() + "'");
    fail(error.code().value(), path);
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      fail(error, path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::string read_text_dropping_invalid(const std::filesystem::path& path) {
  return util::drop_invalid_utf8(read_file_bytes(path));
}

}  // namespace vantorel::corpus
