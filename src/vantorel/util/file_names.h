#pragma once
// File-safe names for files named after parts, solids and links. Names come
// from uploads, so a name such as "../x" or "a/b" must never choose a
// directory: every file written under a part's name goes through here.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::util {

// `name` with every character that is not a Unicode letter or number, "-" or
// "_" replaced by "_" (one "_" per character, so the length in characters is
// kept and case is kept); bytes that are not valid UTF-8 become "_" each. An
// empty name gives "part". The result is one non-empty path component that
// is never "." or "..".
std::string safe_file_stem(std::string_view name);

// One stem per name, in order, none equal to another in any letter case (an
// archive unpacked on a case-blind file system keeps them apart): the
// safe_file_stem of the name, or, when an earlier one took it, that stem
// with "_2", "_3", ... (the first not taken). So "arm 1", "arm.1" and "arm:1"
// give "arm_1", "arm_1_2" and "arm_1_3".
std::vector<std::string> unique_file_stems(const std::vector<std::string>& names);

// The same rule for stems that are already file-safe: each kept as it is,
// or with "_2", "_3", ... when an earlier one took it in any letter case.
std::vector<std::string> case_blind_unique(const std::vector<std::string>& stems);

// The longest file name the file systems we write to take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// `file` + `suffix`, or, when that is longer than kMaxFileNameBytes, the
// start of `file` (whole UTF-8 characters), "_" and 12 hexadecimal digits of
// the SHA-1 of the whole of `file`, then `suffix`: it fits the file system,
// and two long names stay apart.
std::string fitted_file_name(std::string_view file, std::string_view suffix);

// The character rule of safe_file_stem alone, shared by robot names: an empty
// name stays empty.
std::string name_characters(std::string_view name);

}  // namespace vantorel::util
