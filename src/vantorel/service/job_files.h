#pragma once
// A job's files reached from the store root one component at a time, never
// through a symbolic link: a link planted in a job's folder leads nowhere.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::service {

// The regular file at `root` / `names`..., each step opened with O_NOFOLLOW
// (the root itself may be a link); its descriptor (close-on-exec) and size,
// or -1 when a step is missing, a link or not a folder, or the last is no
// regular file. Each name is one component: empty, ".", ".." and names
// holding "/" give -1.
int open_beneath(const std::filesystem::path& root, std::initializer_list<std::string_view> names, std::uint64_t& size);
int open_beneath(const std::filesystem::path& root, const std::vector<std::string>& names, std::uint64_t& size);

// Up to `size` bytes read from `fd` from where it stands.
std::string read_all(int fd, std::uint64_t size);

// The JSON of the regular file at `root` / `names`..., opened as
// open_beneath opens it; discarded when there is none, it is larger than
// `max_bytes` or it does not parse.
Json read_json_beneath(const std::filesystem::path& root, std::initializer_list<std::string_view> names,
                       std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// The regular files directly in `dir`, by name, links left out; none when
// `dir` is no folder (or a link).
std::vector<std::filesystem::path> regular_files_in(const std::filesystem::path& dir);

}  // namespace vantorel::service
