#pragma once
// The ament resource index of the installed ROS 2 packages, the one lookup
// every `$(find pkg)` and template-robot search falls back to: a package is
// installed under a prefix of AMENT_PREFIX_PATH when that prefix holds the
// marker share/ament_index/resource_index/packages/<name>, and its files
// are in <prefix>/share/<name>.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantorel::util {

// The share folder of package `name` under the first prefix of
// AMENT_PREFIX_PATH (":"-separated, read at every call; empty entries
// skipped) whose index lists it; none when none does, when the variable is
// unset, or when `name` is not one plain path component (a name from a
// description never leads the lookup outside the prefix).
std::optional<std::filesystem::path> ament_package_share(std::string_view name);

}  // namespace vantorel::util
