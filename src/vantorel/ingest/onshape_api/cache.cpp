#include "vantorel/ingest/onshape_api/cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "vantorel/util/env.h"
#include "vantorel/util/paths.h"
#include "vantorel/util/pyformat.h"
#include "vantorel/util/pytext.h"
#include "vantorel/util/sha256.h"

namespace vantorel::ingest::onshape_api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "vantorel-onshape-entry 1";

std::string_view kind_word(EntryKind kind) { return kind == EntryKind::JSON ? "json" : "bytes"; }

fs::path home_folder() {
  if (const auto home = util::get_env("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return fs::temp_directory_path();
}

// The folder exists as a real folder of this user's, private to it.
bool ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (ec) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  return (info.st_mode & 07777) == 0700 || ::chmod(folder.c_str(), 0700) == 0;
}

// A folder entries may be read from: a real folder (not a link) of this
// user's that nobody else can write into.
bool trusted_folder(const fs::path& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 022) == 0;
}

// The entry's file, one name directly inside the folder.
fs::path entry_path(const fs::path& folder, const std::string& name) {
  if (name.find('/') != std::string::npos) {
    throw std::invalid_argument("Onshape cache entry name " + util::py_repr_str(name) + " is not one file name");
  }
  return util::contained_path(folder, name);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> read_regular_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> out;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

// The value after "<word> " on a header line, or nullopt.
std::optional<std::string_view> field(std::string_view line, std::string_view word) {
  if (!line.starts_with(word) || line.size() <= word.size() || line[word.size()] != ' ') return std::nullopt;
  return line.substr(word.size() + 1);
}

}  // namespace

ResponseCache::ResponseCache() : folder_(home_folder() / ".cache" / "vantorel-onshape") {}

ResponseCache::ResponseCache(fs::path folder) : folder_(std::move(folder)) {}

std::string ResponseCache::entry_name(std::string_view endpoint, const Json& arguments, std::string_view base_url,
                                      std::string_view identity) {
  const Json key = {{"endpoint", endpoint}, {"arguments", arguments}, {"base_url", base_url}, {"identity", identity}};
  return std::string(endpoint) + "_" + util::sha256_hex(util::json_dumps(key)) + ".entry";
}

std::optional<std::string> ResponseCache::load(const std::string& name, EntryKind kind) const {
  const fs::path path = entry_path(folder_, name);
  if (!trusted_folder(folder_)) return std::nullopt;
  const std::optional<std::string> bytes = read_regular_file(path);
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  const std::size_t head_end = text.find("\n\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= head_end;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 4 || lines[0] != kMagic || field(lines[1], "kind") != kind_word(kind)) return std::nullopt;
  const auto length_text = field(lines[2], "length");
  const auto checksum = field(lines[3], "sha256");
  std::size_t length = 0;
  if (!length_text || !checksum ||
      std::from_chars(length_text->data(), length_text->data() + length_text->size(), length).ec != std::errc() ||
      text.size() - head_end - 2 != length) {
    return std::nullopt;
  }
  std::string payload(text.substr(head_end + 2));
  if (util::sha256_hex(payload) != *checksum) return std::nullopt;
  if (kind == EntryKind::JSON && util::json_loads(payload, /*allow_exceptions=*/false).is_discarded()) {
    return std::nullopt;
  }
  return payload;
}

bool ResponseCache::store(const std::string& name, EntryKind kind, std::string_view payload) const {
  const fs::path path = entry_path(folder_, name);
  if (!ensure_private_folder(folder_)) return false;
  std::string temporary = entry_path(folder_, name + ".tmp.XXXXXX").string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  const std::string head = std::string(kMagic) + "\nkind " + std::string(kind_word(kind)) + "\nlength " +
                           std::to_string(payload.size()) + "\nsha256 " + util::sha256_hex(payload) + "\n\n";
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, head) && write_all(fd, payload) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

std::string ResponseCache::fetch_through(const std::string& name, EntryKind kind,
                                         const std::function<std::string()>& fetch) const {
  if (std::optional<std::string> stored = load(name, kind)) return std::move(*stored);
  std::string payload = fetch();
  store(name, kind, payload);
  return payload;
}

}  // namespace vantorel::ingest::onshape_api
