#pragma once
// File-name pieces as the readers use them (a path object's name, suffix and
// stem): the suffix runs from the last dot of the last component, and is
// empty when there is no dot or the dot is the first or last character.

#include <filesystem>
#include <string>

namespace vantorel::ingest::step {

std::string path_name(const std::filesystem::path& path);
std::string path_suffix(const std::filesystem::path& path);
std::string path_stem(const std::filesystem::path& path);
// The suffix in lower case is ".step" or ".stp".
bool has_step_suffix(const std::filesystem::path& path);

}  // namespace vantorel::ingest::step
