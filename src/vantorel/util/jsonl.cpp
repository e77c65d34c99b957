#include "vantorel/util/jsonl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "vantorel/util/files.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/utf8.h"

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
  append_text(path, record);
}

void append_text(const std::filesystem::path& path, std::string_view text) {
  const std::lock_guard<std::mutex> lock(append_mutex());
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // A log is never written through a symbolic link planted in its place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  // O_APPEND places the whole write at the end; the loop only continues a
  // write the kernel cut short (a full disk, a signal).
  std::size_t done = 0;
  off_t start = -1;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      // What went out of this text is cut off again: a torn record would
      // glue the next appended line onto itself, losing both. Only while
      // nobody appended after it.
      struct stat st {};
      if (start >= 0 && ::fstat(fd, &st) == 0 && st.st_size == ::lseek(fd, 0, SEEK_CUR)) {
        (void)::ftruncate(fd, start);
      }
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot append to " + path.string());
    }
    if (start < 0) start = ::lseek(fd, 0, SEEK_CUR) - n;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::vector<JsonLine> read_json_lines(const std::filesystem::path& path) {
  std::vector<JsonLine> records;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return records;
  std::string text;
  try {
    text = read_text_file(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw std::runtime_error("cannot read " + path.string() + ": " + e.code().message());
  }
  if (!is_valid_utf8(text)) throw std::runtime_error(path.string() + " is not valid UTF-8");
  std::size_t number = 0;
  for (const std::string_view raw : py_splitlines(text)) {
    ++number;
    const std::string_view line = py_strip(raw);
    // A byte-order mark is no white space and no JSON: Python's reader
    // refuses such a line too.
    if (line.empty() || line.starts_with("\xEF\xBB\xBF")) continue;
    Json value = json_loads(line, /*allow_exceptions=*/false);
    if (value.is_discarded()) continue;
    records.push_back({number, std::move(value)});
  }
  return records;
}

}  // namespace vantorel::util
