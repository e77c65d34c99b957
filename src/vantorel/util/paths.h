#pragma once
// File-name pieces as Python's path objects give them (name, suffix, stem):
// the suffix runs from the last dot of the last component, and is empty when
// there is no dot or the dot is the first or last character. Every reader
// that dispatches on a suffix takes it from here.
//
// Containment of output paths: every file name that comes from input (a robot,
// part, link or sensor name) is joined onto its output directory through here,
// so that no name can place a file outside that directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::util {

// The last component; a trailing separator names the directory itself
// ("dir/" is "dir").
std::string path_name(const std::filesystem::path& path);
std::string path_suffix(const std::filesystem::path& path);
std::string path_stem(const std::filesystem::path& path);
// path.suffix.lower(): the suffix with Python's Unicode lower-casing.
std::string lower_suffix(const std::filesystem::path& path);

// The text of a path as Python's path objects print it: "." components,
// repeated separators and a trailing separator dropped ("./out//a/" is
// "out/a"); ".." kept; an empty path is ".".
std::string pure_path_text(const std::filesystem::path& path);

// PurePath.parent and PurePath.name on that text: "a" has the parent ".",
// "/" and "." are their own parents; the name of "." and "/" is empty.
std::string pure_parent_text(const std::filesystem::path& path);
std::string pure_name(const std::filesystem::path& path);

// Path order: component by component, each component by code points, so a
// path comes before every path below it ("a/x" before "a.b").
bool path_order_less(const std::filesystem::path& a, const std::filesystem::path& b);

// The canonical absolute path with every symbolic link resolved (POSIX
// realpath), or nullopt when the path does not exist or cannot be resolved.
std::optional<std::string> real_path(const std::filesystem::path& path);

// True when `path`, every symbolic link resolved, lies strictly below `root`
// resolved the same way; false when either does not resolve.
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& root);
// The same for two paths real_path already gave, for a caller that resolves
// one root once for many paths.
bool real_path_inside(const std::string& real, const std::string& real_root);

// `root / name`, after checking lexically that the result stays strictly inside
// `root`: `name` must be non-empty, relative, free of NUL bytes and must not
// climb out through "..". Sub-directories inside `root` ("meshes/a.stl") are
// allowed. Symbolic links are not followed (the check is on the text).
// Throws std::invalid_argument "'<name>' would be written outside '<root>'"
// otherwise.
std::filesystem::path contained_path(const std::filesystem::path& root, std::string_view name);

}  // namespace vantorel::util
