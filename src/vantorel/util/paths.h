#pragma once
// Containment of output paths: every file name that comes from input (a robot,
// part, link or sensor name) is joined onto its output directory through here,
// so that no name can place a file outside that directory.

#include <filesystem>
#include <string_view>

namespace vantorel::util {

// `root / name`, after checking lexically that the result stays strictly inside
// `root`: `name` must be non-empty, relative, free of NUL bytes and must not
// climb out through "..". Sub-directories inside `root` ("meshes/a.stl") are
// allowed. Symbolic links are not followed (the check is on the text).
// Throws std::invalid_argument "'<name>' would be written outside '<root>'"
// otherwise.
std::filesystem::path contained_path(const std::filesystem::path& root, std::string_view name);

}  // namespace vantorel::util
