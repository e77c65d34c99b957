#pragma once
// Whole-file text I/O with failures reported, not swallowed: a stream that
// cannot be opened or written throws instead of leaving a short file unnoticed.

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::util {

// Writes `text` byte for byte to `path`, replacing any file there; the parent
// folder must exist. Throws std::filesystem::filesystem_error on failure.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// The bytes of the file at `path`. Throws std::filesystem::filesystem_error.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace vantorel::util
