#pragma once
// File-name pieces as Python's path objects give them (name, suffix, stem):
// the suffix runs from the last dot of the last component, and is empty when
// there is no dot or the dot is the first or last character. Every reader
// that dispatches on a suffix takes it from here.

#include <filesystem>
#include <string>

namespace vantorel::util {

// The last component; a trailing separator names the directory itself
// ("dir/" is "dir").
std::string path_name(const std::filesystem::path& path);
std::string path_suffix(const std::filesystem::path& path);
std::string path_stem(const std::filesystem::path& path);
// path.suffix.lower(): the suffix with Python's Unicode lower-casing.
std::string lower_suffix(const std::filesystem::path& path);

}  // namespace vantorel::util
