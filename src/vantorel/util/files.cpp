/*
 * Reads, writes and lists files through POSIX calls and the standard library, reporting most
 * failures as filesystem_error through fail(), which takes its code from errno. write_file_atomic
 * builds on temp_path_beside, write_synced and fsync_directory to replace a file in one step,
 * while write_text_file overwrites in place. The readers share open_regular_file, which hands an
 * open descriptor to read_and_close. read_json_file instead answers nullopt for a file it cannot
 * read or parse.
 */
#include "vantorel/util/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vantorel/util/json_read.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/utf8.h"

namespace vantorel::util {

namespace {
[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  // Streams need not set errno, so callers clear it first and a failure that left it at 0 is
  // reported as EIO.
  const int err = errno != 0 ? errno : EIO;
  throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}
}  // namespace

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot open for writing", path);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a full disk may show only now; the destructor would hide that
  // failure.
  out.close();
  if (!out) fail("cannot write", path);
}

void check_writable(const std::filesystem::path& path) {
  errno = 0;
  // Non-blocking: a FIFO without a reader must not hold the run up here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  // The file opened without O_TRUNC and nothing was written, so its contents are unchanged.
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != ENOENT) fail("cannot write", path);
  errno = 0;
  // O_EXCL makes the open fail if someone created the file in the meantime, so the unlink below
  // removes a file this call made.
  const int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (made < 0) fail("cannot write", path);
  ::close(made);
  ::unlink(path.c_str());
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  // Process and call number: two writers of one path never share a
  // temporary file.
  static std::atomic<unsigned> calls{0};
  // Staying in the same folder keeps the later rename within one file system. Process 4242 gets
  // "a.json.tmp4242.0" for its first call.
  return path.string() + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(calls.fetch_add(1));
}

namespace {

// Closes the descriptor on every path out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the whole of `bytes` to a new file at `path` and syncs it to disk.
void write_synced(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  Descriptor file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
  if (file.fd < 0) fail("cannot open for writing", path);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from `done`.
  while (done < bytes.size()) {
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write", path);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) fail("cannot sync", path);
  const int fd = file.fd;
  // Given up before the close: otherwise the destructor would close the number again on a failure,
  // when another thread may already have been given it.
  file.fd = -1;
  if (::close(fd) != 0) fail("cannot write", path);
}

}  // namespace

void fsync_directory(const std::filesystem::path& dir) {
  errno = 0;
  // parent_path() of a bare name such as "a.json" is empty and means the current folder.
  const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
  Descriptor handle{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (handle.fd < 0) fail("cannot open folder", folder);
  if (::fsync(handle.fd) != 0) fail("cannot sync folder", folder);
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = temp_path_beside(path);
  try {
    // The order matters: the bytes reach the disk before the name points to them, and the folder
    // sync then makes the rename itself last. A reader of `path` sees the old file or the new one,
    // not a part. If the folder sync throws, the new file is already in place.
    write_synced(temp, bytes);
    std::filesystem::rename(temp, path);
    fsync_directory(path.parent_path());
  } catch (...) {
    std::error_code ec;
    // The error_code form does not throw for a missing file, so the first failure is the one
    // passed on.
    std::filesystem::remove(temp, ec);
    throw;
  }
}

int open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fail("cannot open for reading", path);
  struct stat st {};
  // Checked on the descriptor, not the path, so the file examined is the one that will be read
  // even if the name changes hands.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    // Set after the close, which may change errno. If fstat failed, the zeroed `st` is no folder
    // and the error is EINVAL.
    errno = folder ? EISDIR : EINVAL;
    fail(folder ? "cannot open for reading" : "not a regular file", path);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

namespace {

// Reads from `fd` until `max_bytes` or the end, then closes it.
std::string read_and_close(int fd, std::uint64_t max_bytes, const std::filesystem::path& path) {
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    // Only a size hint: the loop reads to the real end, so a file that grows or reports size 0
    // still comes out whole, up to `max_bytes`.
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), max_bytes)));
  }
  char buffer[1 << 16];
  while (bytes.size() < max_bytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, max_bytes - bytes.size()));
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      errno = error;
      fail("cannot read", path);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
  // The descriptor passes to read_and_close, which closes it on success and on a read error.
  return read_and_close(open_regular_file(path), UINT64_MAX, path);
}

std::string read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t max_bytes) {
  const int fd = open_regular_file(path);
  // Seeking past the end succeeds and the read then finds nothing, giving an empty string. In a
  // 10-byte file, offset 6 with a limit of 100 gives the last 4 bytes.
  if (offset > 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fail("cannot read", path);
  }
  return read_and_close(fd, max_bytes, path);
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::string text;
  try {
    text = read_text_file(path);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  // A leading byte order mark is refused like malformed UTF-8, before the parser sees the text.
  if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  Json parsed = parse_json(text, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::vector<std::filesystem::path> tree_entries(const std::filesystem::path& root, const EnterFolder& enter) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return found;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  while (!ec && it != end) {
    found.push_back(it->path());
    std::error_code kind_ec;
    // The refused folder itself stays in the list; only its contents are skipped. This must come
    // before increment, which would otherwise descend. Entries directly under `root` have depth 0,
    // and an empty `enter` admits every folder.
    if (enter && it->is_directory(kind_ec) && !enter(it->path(), it.depth())) it.disable_recursion_pending();
    it.increment(ec);
    // An entry that vanished or a folder that cannot be read: go on with the next one.
    if (ec) ec.clear();
  }
  // Directory order is unspecified, so sorting gives the same list for the same tree.
  std::sort(found.begin(), found.end(), path_order_less);
  return found;
}

std::filesystem::path make_temp_folder(const std::string& prefix) {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::filesystem::filesystem_error("cannot make a temporary folder", base,
                                            std::error_code(errno, std::generic_category()));
  }
  return pattern;
}

}  // namespace vantorel::util
