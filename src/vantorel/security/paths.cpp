#include "vantorel/security/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include "vantorel/util/pyformat.h"

namespace vantorel::security {
namespace {

namespace fs = std::filesystem;

// posixpath.join of two pieces.
std::string join(const std::string& a, std::string_view b) {
  if (b.starts_with('/')) return std::string(b);
  if (a.empty() || a.ends_with('/')) return a + std::string(b);
  return a + "/" + std::string(b);
}

// posixpath.split: (head without trailing separators unless all of it is
// separators, last component).
std::pair<std::string, std::string> split(const std::string& path) {
  const std::size_t cut = path.rfind('/') + 1;  // 0 when there is none
  std::string head = path.substr(0, cut);
  std::string tail = path.substr(cut);
  if (!head.empty() && head.find_first_not_of('/') != std::string::npos) {
    head.erase(head.find_last_not_of('/') + 1);
  }
  return {std::move(head), std::move(tail)};
}

bool is_link(const std::string& path) {
  struct stat info {};
  // A component that cannot be examined (missing, not a folder, no access)
  // is kept as written: the resolution is lenient.
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) throw fs::filesystem_error("readlink", fs::path(path), std::error_code(errno, std::generic_category()));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

using Seen = std::map<std::string, std::optional<std::string>>;

// posixpath._joinrealpath, non-strict: `rest` resolved onto `path`; false
// with the partly resolved path when a link loop was met.
std::pair<std::string, bool> join_real(std::string path, std::string_view rest, Seen& seen) {
  if (rest.starts_with('/')) {
    rest.remove_prefix(1);
    path = "/";
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (path.empty()) {
        path = "..";
      } else {
        auto [head, tail] = split(path);
        path = tail == ".." ? join(join(head, ".."), "..") : head;
      }
      continue;
    }
    const std::string next = join(path, name);
    if (!is_link(next)) {
      path = next;
      continue;
    }
    if (const auto known = seen.find(next); known != seen.end()) {
      if (known->second) {
        path = *known->second;
        continue;
      }
      // Met again before it was resolved: a loop.
      return {join(next, rest), false};
    }
    seen[next] = std::nullopt;
    auto [resolved, ok] = join_real(path, read_link(next), seen);
    if (!ok) return {join(resolved, rest), false};
    path = resolved;
    seen[next] = path;
  }
  return {path, true};
}

std::string current_directory() {
  std::error_code error;
  const fs::path cwd = fs::current_path(error);
  if (error) throw fs::filesystem_error("getcwd", error);
  return cwd.string();
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

fs::path resolve_lenient(const fs::path& path) {
  const std::string text = path.string();
  if (holds_nul(text)) throw std::invalid_argument("embedded null byte");
  const std::string absolute = text.starts_with('/') ? text : join(current_directory(), text);
  Seen seen;
  std::string resolved = join_real("", absolute, seen).first;
  if (resolved.empty()) resolved = "/";
  // A loop leaves part of the path unresolved; looking the result up shows it.
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0 && errno == ELOOP) {
    throw SymlinkLoopError("Symlink loop from " + util::py_repr_str(resolved));
  }
  return fs::path(resolved);
}

fs::path safe_join(const fs::path& base, const std::vector<std::optional<std::string>>& parts) {
  // Every part is looked at for an absolute form before anything is
  // resolved, so the first absolute part is the one named.
  for (const auto& part : parts) {
    if (part && part->starts_with('/')) {
      throw PathRefused("absolute path component not allowed: " + util::py_repr_str(*part));
    }
  }
  for (const auto& part : parts) {
    if (part && holds_nul(*part)) {
      throw PathRefused("NUL byte not allowed in a path component: " + util::py_repr_str(*part));
    }
  }
  const std::string root = resolve_lenient(base).string();
  std::string joined = root;
  for (const auto& part : parts) {
    if (part && !part->empty()) joined = join(joined, *part);
  }
  const fs::path candidate = resolve_lenient(joined);
  const std::string& text = candidate.native();
  const bool inside =
      text == root || root == "/" || (text.size() > root.size() && text.starts_with(root) && text[root.size()] == '/');
  if (!inside) throw PathRefused("path escapes the base directory");
  return candidate;
}

}  // namespace vantorel::security
