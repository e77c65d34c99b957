#pragma once
// Path containment for files named in a request: relative pieces joined under
// a base directory, every result that leaves it refused. The guard between a
// path a client wrote and the file system when a job's files are served:
// "../" traversal, absolute-path injection and escapes through symbolic links.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::security {

// A refused join. The message is one of "absolute path component not allowed:
// <part as a Python literal>", "path escapes the base directory", "NUL byte
// not allowed in a path component: <literal>". The service answers it with 403.
class PathRefused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A symbolic-link loop met while resolving: an error of the file system, not
// a refusal. Message "Symlink loop from '<path>'".
class SymlinkLoopError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The resolved, absolute path of `base` joined with `parts` in order (absent
// parts skipped; a part may hold several "/"-separated components). The base
// need not exist; a relative one is taken against the current directory.
// Resolution follows links along the existing leading part of the path,
// drops ".", applies ".." to what is resolved so far and keeps components
// that do not exist as written (Python's non-strict resolve). Whether the
// result exists is not tested and nothing is created.
//
// Throws PathRefused for a part that starts with "/" (checked part by part,
// in order, before anything is resolved), for a part holding a NUL byte, and
// when the resolved result is neither the resolved base nor below it (judged
// on whole components: /w/out2/x is not below /w/out). Throws
// SymlinkLoopError for a loop, and std::filesystem::filesystem_error for
// other errors the file system reports while resolving.
std::filesystem::path safe_join(const std::filesystem::path& base,
                                const std::vector<std::optional<std::string>>& parts);

// Python's os.path.realpath(path, strict=False) made absolute against the
// current directory, then checked for a loop as Path.resolve() does. Throws
// SymlinkLoopError and std::filesystem::filesystem_error as above.
std::filesystem::path resolve_lenient(const std::filesystem::path& path);

}  // namespace vantorel::security
