#pragma once
// Reading the corpus JSON-lines tables and writing the mined tables, shared
// by the mining commands: rows are read one at a time (NaN and Infinity
// accepted, a bad line ends the read), and a table reaches its file only
// whole, through a temporary file renamed into place.

#include <filesystem>
#include <functional>
#include <string>

#include "vantorel/util/json.h"

namespace vantorel::corpus::mining {

// Calls `row` with each non-blank line of `path` parsed as one JSON object,
// in file order. Lines end at "\n", "\r" or "\r\n" and are stripped of
// surrounding white space. Throws std::runtime_error naming the path and
// line for an unreadable file, text that is not UTF-8, a line that does not
// parse or a value that is not an object; whatever `row` throws passes on.
void for_each_jsonl_object(const std::filesystem::path& path, const std::function<void(const Json&)>& row);

// True for a missing value and for null, false, 0, "", [] and {} (the values
// a table builder treats as "nothing given").
bool is_empty_value(const Json* value);

// A JSON number (booleans excluded) as a double; nullopt otherwise.
std::optional<double> json_number(const Json* value);

// The member `key` of an object row, or null when absent.
const Json* member(const Json& row, const char* key);

// Writes `table` with one blank of indentation, keys sorted at every level,
// ASCII escapes and no newline after the closing brace, creating the
// missing parent folders, through a temporary file renamed over `path`.
void write_sorted_table(const std::filesystem::path& path, const Json& table);

}  // namespace vantorel::corpus::mining
