#include "vantorel/service/job_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vantorel/util/pytext.h"

namespace vantorel::service {

int open_beneath(const std::filesystem::path& root, std::initializer_list<std::string_view> names,
                 std::uint64_t& size) {
  return open_beneath(root, std::vector<std::string>(names.begin(), names.end()), size);
}

int open_beneath(const std::filesystem::path& root, const std::vector<std::string>& names, std::uint64_t& size) {
  if (names.empty()) return -1;
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::size_t step = 0;
  for (const std::string& text : names) {
    if (dir < 0) return -1;
    // One component per step, never a path that walks on its own.
    if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos) {
      ::close(dir);
      return -1;
    }
    const bool last = ++step == names.size();
    // Non-blocking, so a named pipe planted where a file should be cannot
    // hold the caller; it is refused below as no regular file.
    const int next =
        ::openat(dir, text.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (last ? 0 : O_DIRECTORY));
    ::close(dir);
    dir = next;
  }
  struct stat info {};
  if (dir < 0 || ::fstat(dir, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (dir >= 0) ::close(dir);
    return -1;
  }
  ::fcntl(dir, F_SETFL, 0);
  size = static_cast<std::uint64_t>(info.st_size);
  return dir;
}

std::string read_all(int fd, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

Json read_json_beneath(const std::filesystem::path& root, std::initializer_list<std::string_view> names,
                       std::uint64_t max_bytes) {
  std::uint64_t size = 0;
  const int fd = open_beneath(root, names, size);
  if (fd < 0) return Json(Json::value_t::discarded);
  const std::string text = size <= max_bytes ? read_all(fd, size) : std::string();
  ::close(fd);
  if (size > max_bytes) return Json(Json::value_t::discarded);
  return util::json_loads(text, false);
}

std::vector<std::filesystem::path> regular_files_in(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::symlink_status(dir, error).type() != fs::file_type::directory) return {};
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (entry.symlink_status().type() == fs::file_type::regular) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vantorel::service
