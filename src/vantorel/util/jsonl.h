#pragma once
// Appending lines to shared log files (JSON Lines). Conversions that run at
// the same time append to the same files; each line goes out in one write
// call under one process-wide lock, so lines never interleave or tear.

#include <filesystem>
#include <string_view>

namespace vantorel::util {

// Appends `line` and a newline to `path`, creating the file and its parent
// directories when missing. `line` must not contain a newline (it would split
// the record): std::invalid_argument. Throws std::system_error when the file
// cannot be opened or written, and when `path` is a symbolic link.
void append_line(const std::filesystem::path& path, std::string_view line);

}  // namespace vantorel::util
