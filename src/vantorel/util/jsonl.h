#pragma once
// Appending lines to shared log files (JSON Lines). Conversions that run at
// the same time append to the same files; each line goes out in one write
// call under one process-wide lock, so lines never interleave or tear.

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::util {

// Appends `line` and a newline to `path`, creating the file and its parent
// directories when missing. `line` must not contain a newline (it would split
// the record): std::invalid_argument. Throws std::system_error when the file
// cannot be opened or written, and when `path` is a symbolic link; a write
// cut short (a full disk) takes back what of the line went out first.
void append_line(const std::filesystem::path& path, std::string_view line);

// Appends `text` as it is (any number of lines, or none) in one write, under
// the same lock and with the same refusal of a symbolic link as append_line;
// the file and its parent directories are created when missing.
void append_text(const std::filesystem::path& path, std::string_view text);

// One parsed line of a JSON Lines log and its line number (from 1, counting
// blank lines too).
struct JsonLine {
  std::size_t line = 0;
  Json value;
};

// The one reader of the project's JSON Lines logs (the correction log and
// the conversion log), lenient as a log that is being appended to must be
// read: a path that is no regular file (absent, a folder) gives none; lines
// split at every line break Python's str.splitlines() knows (LF, CR, CR LF,
// VT, FF, 0x1C-0x1E, NEL, U+2028, U+2029), trimmed of white space; blank
// lines, and lines that are not JSON (a record cut off by an interrupted
// write), are skipped without a message. Lines parse as Python's json.loads
// does, so the NaN and Infinity the loggers write for values JSON cannot
// hold keep their record. Every parsed value is returned, whatever its type:
// what a record must look like is each caller's own rule.
// Throws std::runtime_error "cannot read <path>: <reason>" for a file that
// cannot be read and "<path> is not valid UTF-8" for one that cannot be
// decoded; nothing is returned then.
std::vector<JsonLine> read_json_lines(const std::filesystem::path& path);

}  // namespace vantorel::util
