#pragma once
// Reading the library's JSON data files the way all three of them are read:
// the whole file as UTF-8 text, parsed as one JSON document, and numbers that
// may also be written as decimal text.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantorel/util/json.h"

namespace vantorel::library::detail {

// The file's JSON document. Throws std::runtime_error when the file cannot
// be read or is not UTF-8, nlohmann::json::parse_error when it is not JSON.
Json read_json_file(const std::filesystem::path& path);

// The elements of the document's "entries" array (none when absent), in
// order. Throws when the top level is no object or "entries" no array.
const Json& entries_of(const Json& doc);

// A JSON number, boolean (1 or 0) or text holding a decimal number (blanks
// around it allowed) as a double; throws std::invalid_argument for anything
// else, null included.
double json_float(const Json& value);

// The entry's "name_patterns" (absent: none), each lower-cased. Throws
// std::invalid_argument when it is not an array of text.
std::vector<std::string> lower_patterns(const Json& entry);

// Any pattern is a substring of `lowered` (an empty pattern is in every
// name; no patterns match nothing).
bool any_pattern_in(const std::vector<std::string>& patterns, std::string_view lowered);

}  // namespace vantorel::library::detail
