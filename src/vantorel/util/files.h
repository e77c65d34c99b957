#pragma once
// Whole-file text I/O with failures reported, not swallowed: a stream that
// cannot be opened or written throws instead of leaving a short file unnoticed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <vector>
#include <string_view>

#include "vantorel/util/json.h"

namespace vantorel::util {

// Writes `text` byte for byte to `path`, replacing any file there; the parent
// folder must exist. Throws std::filesystem::filesystem_error on failure.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// Throws std::filesystem::filesystem_error when no file could be written at
// `path` (its folder missing, a file in the way, no permission), leaving
// what is there as it was: a file there is opened without truncating it, a
// new one is removed again. For the report a long run writes at its end.
void check_writable(const std::filesystem::path& path);

// A fresh name beside `path` for a file that is renamed into place once
// whole: unique per process and call, so concurrent writers of one path
// never share it.
std::filesystem::path temp_path_beside(const std::filesystem::path& path);

// Writes `bytes` under a temporary name beside `path` and renames it into
// place, so a reader sees the old file or the whole new one, never a part.
// The file's data reaches the disk (fsync) before the rename and the rename
// itself after it (the folder is synced too), so a crash or a power cut
// leaves the old file or the new one whole, never an empty or torn one. The
// temporary file is removed when anything fails. Throws
// std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Makes the entries of the folder at `dir` (names created, renamed or
// removed in it) durable. Throws std::filesystem::filesystem_error.
void fsync_directory(const std::filesystem::path& dir);

// Opens `path` for reading only when it is a regular file (links
// followed), without ever blocking: a FIFO, a device or a folder is refused
// before a read could wait for ever or never end. Returns the descriptor
// (close-on-exec, blocking reads). Throws std::filesystem::filesystem_error:
// the open's own error, EISDIR for a folder, EINVAL ("not a regular file")
// for anything else. Every reader of an input file opens it through here.
int open_regular_file(const std::filesystem::path& path);

// The bytes of the regular file at `path` (see open_regular_file). Throws
// std::filesystem::filesystem_error.
std::string read_text_file(const std::filesystem::path& path);

// At most `max_bytes` bytes of the regular file at `path` from byte
// `offset` on (fewer at its end). Throws as read_text_file.
std::string read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t max_bytes);

// The JSON document in the file at `path`, or nullopt when it is no regular
// file, cannot be read, is not UTF-8 (a leading byte-order mark counts as
// invalid, as it is no JSON) or does not parse. For data files whose readers
// fall back silently.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Every entry below `root` at any depth (files, folders and links alike,
// hidden ones included), each formed as `root / relative`, in path order
// (`path_order_less`). Folders reached through symbolic links are not
// entered and folders that cannot be listed are passed over; a root that is
// missing or no folder gives none. `enter`, when given, is asked of every
// folder with its depth (0 for the root's own entries); a folder it refuses
// is listed but its entries are not.
using EnterFolder = std::function<bool(const std::filesystem::path& folder, int depth)>;
std::vector<std::filesystem::path> tree_entries(const std::filesystem::path& root, const EnterFolder& enter = {});

// A new folder "<prefix>XXXXXX" in the system's temporary folder (TMPDIR,
// else /tmp), made by mkdtemp (0700, a name no other call gets); the caller
// keeps or removes it. Throws std::filesystem::filesystem_error.
std::filesystem::path make_temp_folder(const std::string& prefix);

}  // namespace vantorel::util
