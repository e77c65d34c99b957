#pragma once
// Python's str length and case operations on UTF-8 text: lower(), upper(),
// capitalize(), isupper()/islower() of one character, len() and slicing by
// code point. Mappings follow the Unicode database (simple mappings plus the
// unconditional special cases and the final-sigma rule), independent of the
// process locale. Bytes that are not valid UTF-8 pass through unchanged and
// count as one character each.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel::util {

// len(text): the number of code points.
std::size_t py_len(std::string_view text);

// text[:count]: the first `count` code points.
std::string_view py_prefix(std::string_view text, std::size_t count);

// ch.isupper() / ch.islower() for one character (a title-case letter such as
// U+01C5 is neither).
bool is_py_upper(char32_t cp);
bool is_py_lower(char32_t cp);

// text.lower()
std::string py_lower(std::string_view text);

// text.upper(): full mappings, so "ß" becomes "SS".
std::string py_upper(std::string_view text);

// text.capitalize(): the first character in title case, the rest lower case.
std::string py_capitalize(std::string_view text);

}  // namespace vantorel::util
